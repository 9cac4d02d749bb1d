## Runs the gateway case tables on the Octave MEX files.
##
##   octave-cli --no-gui --norc [--path MEXFOLDER] run_gateway_cases.m [TABLE ...]
##
## Each TABLE is a .cases file or a folder of them; without one, the tables in
## tests/gateway_cases and tests/octave are run. WeightedNivoraMex.mex and
## WeightedTalvexMex.mex are taken from the load path, or else from build/octave
## of the repository. Prints one line per failing case and then
## "N passed, N failed, N skipped"; exits with status 1 when a case failed.
## How Octave's answers are allowed to differ from the emulated host's is
## written down in ALLOWANCES.md next to this file.

1;

## ---------------------------------------------------------------- reading tables

function text = unquote(argument, where)
  ## The text of a double-quoted string with the escapes \n, \" and \\.
  argument = strtrim(argument);
  if (numel(argument) < 2 || argument(1) != '"' || argument(end) != '"')
    error("%s: expected a double-quoted string", where);
  endif
  body = argument(2:end-1);
  text = "";
  k = 1;
  while (k <= numel(body))
    c = body(k);
    if (c == '\')
      if (k == numel(body))
        error("%s: string ends in a lone backslash", where);
      endif
      switch (body(k+1))
        case "n"
          text(end+1) = "\n";
        case '"'
          text(end+1) = '"';
        case '\'
          text(end+1) = '\';
        otherwise
          error("%s: unknown escape \\%s", where, body(k+1));
      endswitch
      k += 2;
    elseif (c == '"')
      error("%s: unescaped quote inside a string", where);
    else
      text(end+1) = c;
      k += 1;
    endif
  endwhile
endfunction

function value = parseNumber(token, where)
  ## One number: decimal, NaN, Inf, -Inf, -0, or 0x and the 16 hex digits of a double.
  if (numel(token) == 18 && strncmpi(token, "0x", 2) && all(isxdigit(token(3:end))))
    high = uint32(hex2dec(token(3:10)));
    low = uint32(hex2dec(token(11:18)));
    value = typecast([low high], "double");
  else
    value = str2double(token);
    if (isnan(value) && ! strcmp(token, "NaN"))
      error("%s: '%s' is not a number", where, token);
    endif
  endif
endfunction

function values = parseValues(tokens, count, where)
  ## count values, column-major, in the table's notation.
  if (isempty(tokens))
    values = zeros(count, 1);
  elseif (any(strcmp(tokens{1}, {"fill", "range", "mod"})))
    if (numel(tokens) != 2)
      error("%s: '%s' takes one number", where, tokens{1});
    endif
    v = parseNumber(tokens{2}, where);
    indices = (0:count-1)';
    switch (tokens{1})
      case "fill"
        values = repmat(v, count, 1);
      case "range"
        values = v + indices;
      case "mod"
        values = mod(indices, v);
    endswitch
  else
    if (numel(tokens) != count)
      error("%s: %d values given for %d elements", where, numel(tokens), count);
    endif
    values = cellfun(@(t) parseNumber(t, where), tokens(:));
  endif
endfunction

function [rows, columns] = parseShape(token, where)
  shape = regexp(token, '^(\d+)x(\d+)$', "tokens", "once");
  if (isempty(shape))
    error("%s: '%s' is not a shape <rows>x<cols>", where, token);
  endif
  rows = str2double(shape{1});
  columns = str2double(shape{2});
endfunction

function [matrix, unstored] = parseMatrix(tokens, where)
  ## A shape and its values as a rows-by-columns double matrix. An unstored
  ## matrix (a header that only the emulated host can make) gives [].
  [rows, columns] = parseShape(tokens{1}, where);
  unstored = numel(tokens) >= 2 && strcmp(tokens{2}, "unstored");
  if (unstored)
    if (numel(tokens) != 2)
      error("%s: 'unstored' takes nothing", where);
    endif
    matrix = [];
  else
    matrix = reshape(parseValues(tokens(2:end), rows * columns, where), rows, columns);
  endif
endfunction

function tableCase = newCase(name, file, lineNumber)
  tableCase = struct("name", name, "where", sprintf("%s:%d", file, lineNumber),
                     "mex", "", "nargout", -1, "inputClasses", {{}}, "inputs", {{}},
                     "printed", "", "errorText", "", "expectsError", false,
                     "outSlots", [], "outValues", {{}}, "nooutSlots", [], "skipReason", "",
                     "octaveOnly", false, "emulatedOnly", false, "unstoredInput", false);
endfunction

function cases = readTable(file)
  ## Every case of one .cases file, as a struct array.
  lines = strsplit(fileread(file), "\n");
  [~, fileName, fileExtension] = fileparts(file);
  fileName = [fileName fileExtension];
  cases = struct([]);
  current = [];
  classes = {"double", "single", "int32", "uint8", "logical", "char", "complex", "sparse"};
  fixtures = containers.Map();
  for lineNumber = 1:numel(lines)
    line = strtrim(lines{lineNumber});
    where = sprintf("%s:%d", fileName, lineNumber);
    if (isempty(line) || line(1) == "#")
      continue;
    endif
    [keyword, rest] = strtok(line);
    tokens = regexp(rest, '\S+', "match");
    if (isempty(current) && strcmp(keyword, "fixture"))
      ## fixture <name> <class> <rows>x<cols> <values>: an input that later cases name.
      if (numel(tokens) < 3 || any(strcmp(tokens{1}, classes)) || ! any(strcmp(tokens{2}, classes)))
        error("%s: expected 'fixture <name> <class> <rows>x<cols> <values>'", where);
      endif
      if (fixtures.isKey(tokens{1}))
        error("%s: fixture %s named twice", where, tokens{1});
      endif
      [matrix, unstored] = parseMatrix(tokens(3:end), where);
      if (unstored)
        error("%s: a fixture holds its values", where);
      endif
      fixtures(tokens{1}) = {tokens{2}, matrix};
      continue;
    endif
    if (isempty(current))
      if (! strcmp(keyword, "case") || numel(tokens) != 1)
        error("%s: expected 'case <name>'", where);
      endif
      current = newCase(tokens{1}, fileName, lineNumber);
      continue;
    endif
    switch (keyword)
      case "mex"
        current.mex = tokens{1};
      case "nargout"
        current.nargout = str2double(tokens{1});
      case "in"
        if (numel(tokens) == 1)
          if (! fixtures.isKey(tokens{1}))
            error("%s: no fixture named %s", where, tokens{1});
          endif
          fixture = fixtures(tokens{1});
          current.inputClasses{end+1} = fixture{1};
          current.inputs{end+1} = fixture{2};
        elseif (numel(tokens) >= 2 && any(strcmp(tokens{1}, classes)))
          [matrix, unstored] = parseMatrix(tokens(2:end), where);
          current.inputClasses{end+1} = tokens{1};
          current.inputs{end+1} = matrix;
          current.unstoredInput = current.unstoredInput || unstored;
        else
          error("%s: expected 'in <class> <rows>x<cols> <values>' or 'in <fixture>'", where);
        endif
      case "print"
        current.printed = [current.printed unquote(rest, where)];
      case "error"
        current.expectsError = true;
        current.errorText = unquote(rest, where);
      case "out"
        if (numel(tokens) < 2)
          error("%s: expected 'out <slot> <rows>x<cols> <values>'", where);
        endif
        current.outSlots(end+1) = str2double(tokens{1});
        current.outValues{end+1} = parseMatrix(tokens(2:end), where);
      case "noout"
        current.nooutSlots(end+1) = str2double(tokens{1});
      case "held"
        ## Blocks held at the end of a call are seen by the emulated host only.
      case "limit"
        current.skipReason = "has an allocation limit";
      case "only"
        if (isequal(tokens, {"emulated"}))
          current.skipReason = "runs on the emulated host only";
          current.emulatedOnly = true;
        elseif (isequal(tokens, {"octave"}))
          current.octaveOnly = true;
        else
          error("%s: expected 'only emulated' or 'only octave'", where);
        endif
      case "end"
        if (! any(strcmp(current.mex, {"WeightedNivoraMex", "WeightedTalvexMex"})))
          error("%s: case %s names no known MEX file", where, current.name);
        endif
        if (! (current.nargout >= 0 && current.nargout <= 10))
          error("%s: case %s has no nargout from 0 to 10", where, current.name);
        endif
        if (current.unstoredInput && ! current.emulatedOnly)
          error("%s: case %s has an unstored input but is not 'only emulated'", where, current.name);
        endif
        cases = [cases current];
        current = [];
      otherwise
        error("%s: unknown line '%s'", where, keyword);
    endswitch
  endfor
  if (! isempty(current))
    error("%s: case %s has no 'end'", fileName, current.name);
  endif
endfunction

## ---------------------------------------------------------------- running a case

function array = makeInput(inputClass, matrix)
  ## The input array of a class of the table, from its values.
  switch (inputClass)
    case {"double", "single", "int32", "uint8", "logical", "char"}
      array = cast(matrix, inputClass);
    case "complex"
      array = complex(matrix, zeros(size(matrix)));
    case "sparse"
      array = sparse(matrix);
    otherwise
      error("unknown input class '%s'", inputClass);
  endswitch
endfunction

function count = countValues(varargin)
  ## Number of defined values among the arguments: an output slot that the MEX
  ## file did not create is an undefined value, which an argument list drops.
  count = nargin;
endfunction

function result = callMex(mexName, numOutputs, inputs, octaveOnly)
  ## Calls the MEX file as the table says: printed text, the error (if any), and
  ## per output slot whether it was created and its value. Unless octaveOnly, the
  ## error that Octave raises for a single requested output that was not created
  ## counts as that output missing.
  result = struct("printed", "", "failed", false, "errorMessage", "",
                  "created", false(1, max(numOutputs, 1)), "outputs", {cell(1, max(numOutputs, 1))});
  callError = [];
  if (numOutputs == 0)
    ## One slot is provided; what it holds becomes ans.
    clear ans;
    result.printed = evalc("try, feval(mexName, inputs{:}); catch callError, end");
    if (isempty(callError) && exist("ans", "var"))
      result.created(1) = true;
      result.outputs{1} = ans;
    endif
  elseif (numOutputs == 1)
    ## A single requested output that was not created is an error of the assignment.
    outputs = cell(1, 1);
    result.printed = evalc("try, [outputs{1:1}] = feval(mexName, inputs{:}); catch callError, end");
    if (! isempty(callError) && ! octaveOnly
        && strcmp(callError.message, "element number 1 undefined in return list"))
      callError = [];
    elseif (isempty(callError))
      result.created(1) = true;
      result.outputs = outputs;
    endif
  else
    ## A list of requested outputs keeps the slots that were not created as
    ## undefined values.
    outputs = cell(1, numOutputs);
    result.printed = evalc("try, [outputs{1:numOutputs}] = feval(mexName, inputs{:}); catch callError, end");
    if (isempty(callError))
      for slot = 1:numOutputs
        result.created(slot) = countValues(outputs{slot}) == 1;
        if (result.created(slot))
          result.outputs{slot} = outputs{slot};
        endif
      endfor
    endif
    outputs(:) = {[]};
  endif
  if (! isempty(callError))
    result.failed = true;
    result.errorMessage = callError.message;
  endif
endfunction

## ---------------------------------------------------------------- comparing

function text = escaped(text)
  text = ['"' strrep(strrep(strrep(text, '\', '\\'), '"', '\"'), "\n", '\n') '"'];
endfunction

function text = describeNumber(value)
  words = typecast(value, "uint32");
  text = sprintf("%.17g (0x%08x%08x)", value, words(2), words(1));
endfunction

function text = expectedHostError(mexName, errorText)
  ## Octave reports a message of mexErrMsgTxt prefixed by the name of the MEX
  ## function and without its trailing newline.
  if (! isempty(errorText) && errorText(end) == "\n")
    errorText = errorText(1:end-1);
  endif
  text = [mexName ": " errorText];
endfunction

function problem = compareOutput(slot, expected, actual)
  ## Empty when actual is a real full double matrix of expected's shape whose
  ## values equal expected's bit for bit (a NaN matches any NaN).
  problem = "";
  if (! isa(actual, "double") || ! isreal(actual) || issparse(actual))
    problem = sprintf("out %d: expected a real full double matrix, got %s%s%s", slot,
                      ifelse(issparse(actual), "sparse ", ""), ifelse(isreal(actual), "", "complex "),
                      class(actual));
    return;
  endif
  if (! isequal(size(actual), size(expected)))
    problem = sprintf("out %d: expected %s, got %s", slot,
                      strjoin(arrayfun(@num2str, size(expected), "UniformOutput", false), "x"),
                      strjoin(arrayfun(@num2str, size(actual), "UniformOutput", false), "x"));
    return;
  endif
  same = (typecast(expected(:), "uint64") == typecast(actual(:), "uint64")
          | (isnan(expected(:)) & isnan(actual(:))));
  wrong = find(! same);
  if (! isempty(wrong))
    k = wrong(1);
    problem = sprintf("out %d: %d of %d values differ, first at element %d: expected %s, got %s",
                      slot, numel(wrong), numel(expected), k - 1,
                      describeNumber(expected(k)), describeNumber(actual(k)));
  endif
endfunction

function value = ifelse(condition, whenTrue, whenFalse)
  if (condition)
    value = whenTrue;
  else
    value = whenFalse;
  endif
endfunction

function problems = runCase(tableCase)
  ## What differed between the case's expectations and Octave's answer.
  problems = {};
  inputs = cellfun(@makeInput, tableCase.inputClasses, tableCase.inputs, "UniformOutput", false);
  result = callMex(tableCase.mex, tableCase.nargout, inputs, tableCase.octaveOnly);
  if (! strcmp(result.printed, tableCase.printed))
    problems{end+1} = sprintf("printed %s, expected %s", escaped(result.printed),
                              escaped(tableCase.printed));
  endif
  if (tableCase.expectsError)
    ## A case for Octave alone gives the error as Octave reports it.
    wanted = ifelse(tableCase.octaveOnly, tableCase.errorText,
                    expectedHostError(tableCase.mex, tableCase.errorText));
    if (! result.failed)
      problems{end+1} = sprintf("no error, expected %s", escaped(wanted));
    elseif (! strcmp(result.errorMessage, wanted))
      problems{end+1} = sprintf("error %s, expected %s", escaped(result.errorMessage),
                                escaped(wanted));
    endif
  elseif (result.failed)
    problems{end+1} = sprintf("error %s, expected none", escaped(result.errorMessage));
  endif
  for k = 1:numel(tableCase.outSlots)
    slot = tableCase.outSlots(k);
    if (slot >= numel(result.created) || ! result.created(slot + 1))
      problems{end+1} = sprintf("out %d: not created", slot);
    else
      problem = compareOutput(slot, tableCase.outValues{k}, result.outputs{slot + 1});
      if (! isempty(problem))
        problems{end+1} = problem;
      endif
    endif
  endfor
  for slot = find(result.created) - 1
    if (any(tableCase.nooutSlots == slot))
      problems{end+1} = sprintf("noout %d: created", slot);
    elseif (! any(tableCase.outSlots == slot))
      problems{end+1} = sprintf("out %d: created, but the case expects none there", slot);
    endif
  endfor
endfunction

## ---------------------------------------------------------------- main

function files = tableFiles(arguments, repository)
  ## The .cases files named by the arguments (files or folders), sorted by folder.
  if (isempty(arguments))
    arguments = {fullfile(repository, "tests", "gateway_cases"), fullfile(repository, "tests", "octave")};
  endif
  files = {};
  for k = 1:numel(arguments)
    if (isfolder(arguments{k}))
      listing = dir(fullfile(arguments{k}, "*.cases"));
      for name = sort({listing.name})
        files{end+1} = fullfile(arguments{k}, name{1});
      endfor
    elseif (isfile(arguments{k}))
      files{end+1} = arguments{k};
    else
      error("no such table or folder: %s", arguments{k});
    endif
  endfor
endfunction

function exitStatus = runTables(arguments)
  repository = fileparts(fileparts(fileparts(mfilename("fullpath"))));
  if (exist("WeightedNivoraMex") != 3 || exist("WeightedTalvexMex") != 3)
    addpath(fullfile(repository, "build", "octave"));
  endif
  for mexName = {"WeightedNivoraMex", "WeightedTalvexMex"}
    if (exist(mexName{1}) != 3)
      fprintf("%s.mex is not on the load path\n", mexName{1});
      exitStatus = 1;
      return;
    endif
  endfor
  passed = 0;
  failed = 0;
  skipped = 0;
  names = {};
  for file = tableFiles(arguments, repository)
    try
      cases = readTable(file{1});
    catch tableError
      fprintf("FAIL table %s\n", tableError.message);
      failed += 1;
      continue;
    end_try_catch
    for tableCase = cases
      if (any(strcmp(tableCase.name, names)))
        fprintf("FAIL %s (%s): the name is used by an earlier case\n", tableCase.name, tableCase.where);
        failed += 1;
        continue;
      endif
      names{end+1} = tableCase.name;
      if (! isempty(tableCase.skipReason))
        skipped += 1;
        continue;
      endif
      problems = runCase(tableCase);
      if (isempty(problems))
        passed += 1;
      else
        fprintf("FAIL %s (%s): %s\n", tableCase.name, tableCase.where, strjoin(problems, "; "));
        failed += 1;
      endif
    endfor
  endfor
  fprintf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
  if (passed + failed == 0)
    fprintf("no case ran\n");
  endif
  exitStatus = failed > 0 || passed + failed == 0;
endfunction

exit(runTables(argv()));
