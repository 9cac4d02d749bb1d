## Compares the MEX files of an installed Octave package with the build's own.
##
##   octave-cli --no-gui --norc check_package.m reference MEXFOLDER ANSWERS.mat
##   octave-cli --no-gui --norc check_package.m package TARBALL ANSWERS.mat
##
## "reference" runs a set of calls on the MEX files of MEXFOLDER and saves every
## answer to ANSWERS.mat. "package" installs TARBALL with pkg into $HOME (a
## throwaway home), loads it, checks that both names resolve into the package,
## runs the same calls and compares every output with the saved one: class,
## size and every bit. It then checks help and the help examples there
## (check_help_texts.m, on the load path). Exits with status 1 on a mismatch.

1;

function [names, outputs, arguments] = calls ()
  ## The calls: every flag of both MEX files on weighted data whose measures
  ## run through many states, and one refusal of each.
  n = 60;
  rows = (1:n)';
  w = 0.25 + mod (rows * 7, 11) / 3;
  x = mod (floor (rows * 0.7), 5);
  y = mod (floor (rows * 1.3) + x, 4);
  z = mod (floor (rows * 0.45), 3);
  F = mod (floor (rows * [0.7 1.3 2.9 0.45 3.1 1.7 0.23 5.5]), 4) + (rows > 30);
  c = mod (floor (rows * 0.37), 3);
  table = {
    "WeightedNivoraMex", 1, {1, w, x}
    "WeightedNivoraMex", 1, {2, w, x, y}
    "WeightedNivoraMex", 1, {3, w, x, y}
    "WeightedNivoraMex", 1, {4, w, x, y}
    "WeightedNivoraMex", 1, {5, w, x, y, z}
    "WeightedNivoraMex", 3, {6, w, x + 0.5}
    "WeightedNivoraMex", 9, {7, w, x, y}
    "WeightedNivoraMex", 1, {1, w(1:end-1), x}
    "WeightedTalvexMex", 2, {3, 5, w, F, c}
    "WeightedTalvexMex", 2, {4, 5, w, F, c}
    "WeightedTalvexMex", 2, {5, 5, w, F, c}
    "WeightedTalvexMex", 2, {10, 5, w, F, c}
    "WeightedTalvexMex", 2, {4, 9, w, F, c}
  };
  names = table(:, 1);
  outputs = table(:, 2);
  arguments = table(:, 3);
endfunction

function answers = runCalls ()
  [names, outputs, arguments] = calls ();
  answers = cell (numel (names), 1);
  for k = 1:numel (names)
    result = cell (1, outputs{k});
    [result{:}] = feval (names{k}, arguments{k}{:});
    answers{k} = result;
  endfor
endfunction

function same = sameBits (a, b)
  same = (strcmp (class (a), class (b)) && isequal (size (a), size (b))
          && isequal (typecast (a(:), "uint64"), typecast (b(:), "uint64")));
endfunction

args = argv ();
[mode, source, answersFile] = args{:};
switch (mode)
  case "reference"
    addpath (source);
    answers = runCalls ();
    save ("-binary", answersFile, "answers");
  case "package"
    prefix = fullfile (getenv ("HOME"), "packages");
    pkg ("prefix", prefix, prefix);
    pkg ("local_list", fullfile (getenv ("HOME"), ".octave_packages"));
    pkg ("install", "-local", source);
    pkg ("load", "weightedinfo");
    names = unique (calls ());
    for k = 1:numel (names)
      if (! strncmp (which (names{k}), prefix, numel (prefix)))
        error ("%s resolves to %s, not into the package", names{k}, which (names{k}));
      endif
    endfor
    saved = load (answersFile);
    answers = runCalls ();
    [names, outputs] = calls ();
    failed = 0;
    for k = 1:numel (answers)
      for j = 1:outputs{k}
        if (! sameBits (answers{k}{j}, saved.answers{k}{j}))
          printf ("call %d (%s), output %d: %s from the package, %s from the build\n", k, names{k}, j,
                  mat2str (answers{k}{j}, 17), mat2str (saved.answers{k}{j}, 17));
          failed += 1;
        endif
      endfor
    endfor
    if (failed > 0)
      exit (1);
    endif
    printf ("%d calls: the package answers bit for bit as the build\n", numel (answers));
    check_help_texts ();
  otherwise
    error ("unknown mode '%s'", mode);
endswitch
