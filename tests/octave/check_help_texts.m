## check_help_texts ()
##
## Checks both MEX files as the load path finds them now (build/octave, or an
## installed package): NAME resolves to NAME.mex; `help NAME` prints the text of
## the help file NAME.m beside it; and the examples of that text, run as
## written, call the MEX file and give the answers the text shows. Errors at
## the first mismatch; prints one line per MEX file otherwise.

function check_help_texts ()
  for name = {"WeightedNivoraMex", "WeightedTalvexMex"}
    checkOne (name{1});
  endfor
endfunction

function checkOne (name)
  mexFile = which (name);
  [folder, ~, extension] = fileparts (mexFile);
  if (! strcmp (extension, ".mex"))
    error ("%s resolves to '%s', not to its MEX file", name, mexFile);
  endif
  helpFile = fullfile (folder, [name ".m"]);
  if (! exist (helpFile, "file"))
    error ("%s: no help file beside %s", name, mexFile);
  endif

  text = helpFileText (helpFile);
  printed = evalc (sprintf ("help %s", name));
  if (isempty (strfind (printed, text)))
    error ("%s: 'help %s' does not print the text of %s; it prints:\n%s", name, name, helpFile, printed);
  endif

  checked = runExamples (name, strsplit (text, "\n"));
  printf ("%s: help prints %s; %d example answers match\n", name, helpFile, checked);
endfunction

function text = helpFileText (file)
  ## The comment block of a help file without its comment characters.
  lines = strsplit (fileread (file), "\n");
  lines = lines(! cellfun (@isempty, lines));
  for k = 1:numel (lines)
    if (lines{k}(1) != "%")
      error ("%s: line %d is not a comment; a help file holds its help block only", file, k);
    endif
    lines{k} = lines{k}(2:end);
  endfor
  text = strjoin (lines, "\n");
endfunction

function checked = runExamples (example_name, example_lines)
  ## Runs the code lines of the Examples section in this workspace and compares
  ## each variable that a "% variable = value" line shows with that value, to
  ## the printed digits. Returns the number of values compared.
  checked = 0;
  example_start = find (strncmp (strtrim (example_lines), "Examples", 8), 1);
  example_end = find (strncmp (strtrim (example_lines), "See also", 8), 1);
  if (isempty (example_start) || isempty (example_end))
    error ("%s: the help text has no Examples section ending before See also", example_name);
  endif
  for example_k = example_start+1:example_end-1
    example_line = strtrim (example_lines{example_k});
    if (isempty (example_line))
      continue;
    endif
    if (example_line(1) != "%")
      evalc (example_line);
      continue;
    endif
    example_shown = regexp (example_line, '^%\s*(\w+)\s*=\s*(.+)$', "tokens", "once");
    if (isempty (example_shown))
      continue;
    endif
    example_actual = eval (example_shown{1});
    example_expected = eval (example_shown{2});
    if (! (isequal (size (example_actual), size (example_expected))
           && isequal (isnan (example_actual), isnan (example_expected))
           && all (abs (example_actual(! isnan (example_actual)) - example_expected(! isnan (example_expected)))
                   <= 1e-15 * max (1, abs (example_expected(! isnan (example_expected)))))))
      error ("%s: example line '%s' shows %s, the call gives %s", example_name, example_line,
             mat2str (example_expected), mat2str (example_actual, 17));
    endif
    checked += 1;
  endfor
  if (checked == 0)
    error ("%s: the examples show no answers", example_name);
  endif
endfunction
