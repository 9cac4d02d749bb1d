%WeightedNivoraMex  Weighted information measures of discrete data, in bits.
%
%   result = WeightedNivoraMex(flag, weights, X)
%   result = WeightedNivoraMex(flag, weights, X, Y)
%   result = WeightedNivoraMex(flag, weights, X, Y, Z)
%   [p, meanWeight, numStates] = WeightedNivoraMex(6, weights, X)
%   [pXY, wXY, nXY, pX, wX, nX, pY, wY, nY] = WeightedNivoraMex(7, weights, X, Y)
%
%   computes one weighted measure per call, chosen by flag. Every sample (one
%   row of each input) carries a weight; a state, or a pair of states, enters
%   a measure multiplied by the mean weight of its samples. Entropies and
%   mutual informations are in bits.
%
%   Inputs (real, full double matrices):
%     flag     the measure, 1 to 7, truncated toward zero (1.9 is 1)
%     weights  one weight per sample, a column; used as given, never
%              normalised or tested for sign
%     X        the first variable, a column, one row per sample
%     Y        the second variable, a column (flags 2, 3, 4, 5 and 7)
%     Z        the condition of flag 5, a column
%
%   Flags and results:
%     1  H_w(X), weighted entropy
%     2  H_w(X,Y), weighted joint entropy; X empty gives H_w(Y), Y empty
%        gives H_w(X), all three inputs empty give 0
%     3  H_w(X|Y), weighted conditional entropy; X empty gives 0, Y empty
%        gives H_w(X)
%     4  I_w(X;Y), weighted mutual information; X or Y empty gives 0
%     5  I_w(X;Y|Z), weighted conditional mutual information; X or Y empty
%        gives 0; Z empty, of more than one column, or left out gives I_w(X;Y)
%     6  the weighted distribution of X, one row per state: p, the
%        probability of the state; meanWeight, the mean weight of its samples
%        (NaN for an absent state); numStates. An empty X has one state, with
%        p = NaN and meanWeight = NaN
%     7  the weighted joint distribution of X and Y (the state pair (x, y) at
%        row y*nX + x + 1), then the distributions of X and of Y, three
%        outputs each laid out as for flag 6, but an absent pair or state has
%        mean weight 0 in all three, not NaN. An empty X gives one state and
%        one pair, with probability 0 and mean weight 0
%
%   Flags 1 to 5 return one number: the measure in bits, or -1 when the
%   inputs are refused. Results are never clamped: a weighted mutual
%   information can be negative. Flags 6 and 7 fill as many outputs as are
%   asked for (at least one), in the order above; they take X's row count as
%   the number of samples and read the first column of X.
%
%   How the data are read:
%     Each variable is turned into states by taking the floor of every value
%     and subtracting the smallest floor: 2.0, 2.5 and 2.9 are one state, and
%     the states run from 0 to the largest label, absent states in between
%     included. The measures count only the states that occur, so values far
%     apart (0 and 65536, say) cost no more than close ones; the tables of
%     flags 6 and 7 have a row for every state of the span, so there relabel
%     such data first, for example with [~, ~, x] = unique(x).
%     NaN, Inf, -Inf and values whose floor lies outside the 32-bit integer
%     range all become one state, the lowest floor (-2147483648). Alone they
%     are one state; next to any value of -1 or more they span more states
%     than the data model holds (2147483647), and the call ends with the
%     error "Too many states: ..."; next to values below -1 only they are the
%     lowest state of the span: the measures answer as usual, and flags 6
%     and 7 need a row for every state of the gap (WeightedNivoraMex(6,
%     [1;1;1;1], [-3;NaN;-3;-2]) asks for 2147483647 rows).
%     Flags 6 and 7 compare the memory of their tables with what the session
%     can still get (the machine's available memory and free swap, within the
%     process's limits and its control group's, less a quarter kept free)
%     before asking for it: tables that cannot fit end the call with "Failed
%     to allocate memory", and the session goes on.
%     An empty variable is a 0-by-1 column, zeros(0,1). [] is 0-by-0: it has
%     no column, and flags 1 to 5 refuse it as such; flags 6 and 7 read its 0
%     rows as an empty X.
%     For flags 1 to 5, inputs with more rows than the others are refused as
%     well as inputs with fewer.
%
%   Refusals:
%     A bad argument prints a message (ending in a newline) and raises no
%     error; the answer is -1 for flags 1 to 5 and no output otherwise:
%       "Incorrect number of arguments, format is WeightedNivora("FLAG",varargin)"
%           fewer than 3 or more than 5 inputs; no output
%       "Input N must be a real, full double matrix"
%           N counts from 1; no output for the flag itself or for flags 6, 7
%       "Input N has more than 2147483647 rows, the largest count supported"
%           or columns, or "Input N has more than 4294967295 elements, the
%           largest matrix supported"; no output for the flag itself or for
%           flags 6, 7
%       "Unrecognised flag"
%           flag not 1 to 7, NaN, out of range or empty; no output
%       "Flag N needs the second variable Y as input 4"
%           flags 2 to 5 and 7 without Y; no output for flag 7
%       "No columns in one or more inputs"
%           X, Y or the weights not a single column (a row vector, [])
%       "Vector lengths do not match, they must all be the same length"
%           lengths that do not fit the flag
%       "Input N holds fewer values than X has rows"
%           flags 6 and 7; no output
%     Two situations end the call with an error: exhausted memory ("Failed to
%     allocate memory") and a variable of more states than the data model
%     holds, or for flag 7 a joint table of more than 2147483647 cells ("Too
%     many states: ...").
%
%   How long a call runs:
%     A call runs to its end once it has started: neither MATLAB's nor
%     Octave's MEX interface offers a MEX file a way to ask whether Ctrl-C is
%     pending, so Ctrl-C (and, in Octave, SIGTERM) takes effect only when the
%     call returns, and its outputs are then lost. Flags 1 to 5 take time in
%     proportion to the samples (a few seconds for 10^8 samples); flags 6 and
%     7 also in proportion to the rows of their tables, one for every state
%     (or pair of states) of the span.
%
%   Examples:
%     w = [1;1;1;5]; x = [0;0;0;1]; y = [0;1;0;1];
%     h = WeightedNivoraMex(1, w, x)
%     % h = 2.811278124459133
%     i = WeightedNivoraMex(4, w, x, y)
%     % i = 1.311278124459133
%
%     [p, meanWeight, numStates] = WeightedNivoraMex(6, [1;3;1;1], [2;2;5;7])
%     % p = [0.5; 0; 0; 0.25; 0; 0.25]
%     % meanWeight = [2; NaN; NaN; 1; NaN; 1]
%     % numStates = 6
%
%     [pXY, wXY, nXY, pX, wX] = WeightedNivoraMex(7, [1;2], [0;2], [0;0])
%     % wXY = [1; 0; 2]
%     % wX = [1; 0; 2]
%
%   See also WeightedTalvexMex.
