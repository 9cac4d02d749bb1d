%WeightedTalvexMex  Weighted feature selection by CMIM, JMI, DISR or CondMI.
%
%   selected = WeightedTalvexMex(flag, k, weights, features, classLabels)
%   [selected, scores] = WeightedTalvexMex(flag, k, weights, features, classLabels)
%
%   selects k features (columns) of a samples-by-features matrix against class
%   labels, one at a time, by the weighted criterion that flag names. Every
%   sample (one row) carries a weight; a state, or a pair of states, enters
%   each mutual information multiplied by the mean weight of its samples.
%
%   Inputs (real, full double matrices):
%     flag         3 weighted CMIM, 4 weighted JMI, 5 weighted DISR,
%                  10 weighted CondMI (conditional mutual information);
%                  truncated toward zero
%     k            how many features to select, 1 to the number of features,
%                  truncated toward zero
%     weights      one weight per sample, at least as many values as samples
%                  (values beyond those are not read); used as given, never
%                  normalised or tested for sign
%     features     samples by features, one column per feature
%     classLabels  one label per sample, a column of as many rows as the
%                  features matrix
%
%   Outputs:
%     selected  the selected features, 1-based, in order of selection:
%               k-by-1 for flags 3, 4 and 5; for flag 10 only the selections
%               made before CondMI stopped (0-by-1 when it selected nothing)
%     scores    k-by-1, the score with which each position was selected: in
%               bits for CMIM, JMI and CondMI; DISR scores its first pick in
%               bits and later ones by sums of ratios, which have no unit
%
%   The first pick of every criterion is the feature of highest weighted
%   mutual information with the class; ties go to the lowest feature index,
%   and results are the same from run to run. A position at which no feature
%   could be selected scores 0. CMIM leaves such a position unpicked: when no
%   feature has a weighted mutual information above 0 with the class (every
%   column constant, say), selected reads 0 at the first position, and it
%   reads 1 at every later unpicked position; the score 0 beside them marks
%   them. A first pick that finds no feature at all (every weighted mutual
%   information NaN, as one NaN weight brings about) gives zeros for JMI and
%   DISR and an empty selection for CondMI.
%
%   How the data are read:
%     Each column is turned into states by taking the floor of every value
%     and subtracting the smallest floor: 2.0, 2.5 and 2.9 are one state, and
%     the states run from 0 to the largest label, absent states in between
%     included. Only the states that occur are counted, so values far apart
%     (0 and 65536, say) cost no more time or memory than close ones.
%     NaN, Inf, -Inf and values whose floor lies outside the 32-bit integer
%     range all become one state, the lowest floor (-2147483648). Alone they
%     are one state; next to any value of -1 or more they span more states
%     than the data model holds (2147483647), and the call ends with the
%     error "Too many states: ..."; next to values below -1 only they are
%     the lowest state of the column and are counted as one more state.
%     Empty class labels are a 0-by-1 column, zeros(0,1), beside features of 0
%     rows; with no samples the class labels carry no information and are
%     refused as such. [] is 0-by-0: class labels [] beside features of 3
%     rows are refused for their 0 rows, and class labels zeros(3,0) for
%     having no column.
%     Class labels with more rows than the features are refused as well as
%     class labels with fewer.
%
%   Refusals, checked in this order:
%     A bad argument prints a message (ending in a newline) and raises no
%     error; the answer is then empty: selected, and scores when asked for,
%     as 0-by-0 matrices, unless said otherwise:
%       "Incorrect number of output arguments"
%           not 1 or 2 outputs requested; no output
%       "Incorrect number of input arguments"
%           not 5 inputs; no output
%       "Input N must be a real, full double matrix"
%           N counts from 1
%       "Input N has more than 2147483647 rows, the largest count supported"
%           or columns, or "Input N has more than 4294967295 elements, the
%           largest matrix supported"
%       "Number of targets must match number of samples", then
%       "Number of targets = T, Number of Samples = S, Number of Features = F"
%           class labels with fewer or more rows than the features
%       "You have requested k = K features, which is not possible"
%           k below 1, above the number of features, NaN, out of range, empty
%       "The flag input is empty: give one of 3, 4, 5 or 10"
%       "Input 3 holds fewer weights than the S samples"
%       "Input 5 holds fewer class labels than the S samples"
%           class labels with no column
%       "The class label Y has entropy of 0, therefore all mutual
%        informations containing Y will be 0. No feature selection is
%        performed"  (one line; class labels that all fall into one state)
%       "Unsupported operation. N is an unknown flag."
%           flag not 3, 4, 5 or 10; no selected, and scores is k-by-1 zeros
%     Two situations end the call with an error: exhausted memory ("Failed to
%     allocate memory") and a feature or class labels of more states than
%     the data model holds ("Too many states: ...").
%
%   How long a call runs:
%     A call runs to its end once it has started: neither MATLAB's nor
%     Octave's MEX interface offers a MEX file a way to ask whether Ctrl-C is
%     pending, so Ctrl-C (and, in Octave, SIGTERM) takes effect only when the
%     call returns, and its outputs are then lost. The time of a selection
%     grows with the samples times the features times k: JMI with k = 200 on
%     100,000 samples by 1,000 features takes about 20 seconds. Try a small k
%     or a part of the matrix first.
%
%   Examples (feature 1 copies the class):
%     F = [0 1 0; 1 1 1; 0 0 1; 1 0 0; 0 1 1; 1 1 0]; c = [0;1;0;1;0;1];
%     w = ones(6,1);
%     [selected, scores] = WeightedTalvexMex(4, 2, w, F, c)
%     % selected = [1; 2]
%     % scores = [1; 1]
%
%     [selected, scores] = WeightedTalvexMex(10, 2, w, F, c)
%     % CondMI stops: no second feature adds information about the class.
%     % selected = 1
%     % scores = [1; 0]
%
%   See also WeightedNivoraMex.
