## Weighted feature selection on handwritten digits.
##
##   octave-cli --no-gui --norc examples/digits_demo.m [MEXFOLDER [DIGIT]]
##
## MEXFOLDER holds WeightedTalvexMex.mex and WeightedNivoraMex.mex (default:
## build/octave of the repository). The demo reads the 1797 images of 8 by 8
## pixels in examples/data/digits.csv.gz and selects k = 10 pixels by each of the
## four criteria, first with every image weighing 1, then cost-sensitively with
## the images of DIGIT (default 7) weighing 10. It prints the selected pixels
## with their scores side by side, draws every selection as an 8-by-8 map, and
## shows a few weighted measures of the class and the best pixel.

1;

function [pixels, labels] = readDigits(file)
  ## Pixel counts (one row per image, 64 columns, row by row) and digit labels.
  folder = tempname();
  unpacked = gunzip(file, folder);
  table = dlmread(unpacked{1}, ",");
  confirm_recursive_rmdir(false, "local");
  rmdir(folder, "s");
  if (columns(table) != 65)
    error("%s: expected 65 columns (64 pixels and the digit), found %d", file, columns(table));
  endif
  pixels = table(:, 1:64);
  labels = table(:, 65);
endfunction

function text = pixelName(pixel)
  ## Pixel p (1-based, row by row) as "p (row,column)".
  text = sprintf("%2d (%d,%d)", pixel, floor((pixel - 1) / 8) + 1, mod(pixel - 1, 8) + 1);
endfunction

function symbols = rankSymbols()
  ## The symbol of each rank on the maps: 1 to 9, then A for rank 10, B for 11, ...
  symbols = ["123456789" char("A" + (0:25))];
endfunction

function text = rankLegend(k)
  ## The legend of the rank maps of k picks.
  symbols = rankSymbols();
  text = ". not picked, 1 to 9 the rank of the pick";
  if (k >= 10)
    text = [text sprintf(", %s", strjoin(arrayfun(@(rank) sprintf("%s = %d", symbols(rank), rank), 10:k,
                                                  "UniformOutput", false), ", "))];
  endif
endfunction

function lines = rankMap(selected)
  ## Eight lines of the 8-by-8 image: '.' for a pixel not chosen, else the symbol
  ## of its rank (rankSymbols).
  symbols = rankSymbols();
  grid = repmat(".", 8, 8);
  for position = 1:numel(selected)
    pixel = selected(position);
    grid(floor((pixel - 1) / 8) + 1, mod(pixel - 1, 8) + 1) = symbols(position);
  endfor
  lines = spacedRows(grid);
endfunction

function lines = changeMap(before, after)
  ## Eight lines: 'o' chosen in both selections, '-' only before, '+' only after.
  grid = repmat(".", 8, 8);
  grid(setdiff(before, after)) = "-";
  grid(setdiff(after, before)) = "+";
  grid(intersect(before, after)) = "o";
  lines = spacedRows(grid.');
endfunction

function lines = spacedRows(grid)
  ## The rows of a character grid with a blank between neighbouring cells.
  lines = cell(rows(grid), 1);
  for r = 1:rows(grid)
    lines{r} = strjoin(cellstr(grid(r, :).').', " ");
  endfor
endfunction

function showSelection(name, flag, scoreUnit, k, uniform, weighted, weightedTitle)
  ## Selected pixels and scores of both weightings side by side, then their maps.
  printf("\n%s (flag %d; scores %s)\n", name, flag, scoreUnit);
  printf("       %-24s%s\n", "every weight 1", weightedTitle);
  printf("rank   %-12s%-12s%-12s%s\n", "pixel", "score", "pixel", "score");
  for position = 1:k
    printf("%s\n", deblank(sprintf("%4d   %s%s", position, pickText(uniform, position),
                                   pickText(weighted, position))));
  endfor
  if (numel(uniform.pixels) < k || numel(weighted.pixels) < k)
    printf("%s stopped after %d and %d picks: given the pixels chosen, no other pixel\n",
           name, numel(uniform.pixels), numel(weighted.pixels));
    printf("adds information about the digit on these images.\n");
  endif
  printf("\n  maps of the 8 by 8 image: %s\n", rankLegend(k));
  printf("  %-19s%-19s%s\n", "every weight 1", weightedTitle, "moved (o kept, - dropped, + added)");
  uniformMap = rankMap(uniform.pixels);
  weightedMap = rankMap(weighted.pixels);
  moves = changeMap(uniform.pixels, weighted.pixels);
  for r = 1:8
    printf("  %-19s%-19s%s\n", uniformMap{r}, weightedMap{r}, moves{r});
  endfor
endfunction

function text = pickText(selection, position)
  ## "pixel score" columns of one rank, blank past the end of a selection.
  if (position <= numel(selection.pixels))
    text = sprintf("%-12s%-12.4f", pixelName(selection.pixels(position)), selection.scores(position));
  else
    text = sprintf("%-12s%-12s", "-", "");
  endif
endfunction

function selection = selectPixels(flag, k, weights, pixels, labels)
  ## The pixels that a criterion selects, in order, with the score of each pick.
  [selected, scores] = WeightedTalvexMex(flag, k, weights, pixels, labels);
  if (isempty(selected))
    error("WeightedTalvexMex selected nothing for flag %d", flag);
  endif
  selection = struct("pixels", selected, "scores", scores(1:numel(selected)));
endfunction

## ---------------------------------------------------------------- set-up

arguments = argv();
repository = fileparts(fileparts(mfilename("fullpath")));
mexFolder = fullfile(repository, "build", "octave");
if (numel(arguments) >= 1)
  mexFolder = arguments{1};
endif
costlyDigit = 7;
if (numel(arguments) >= 2)
  costlyDigit = str2double(arguments{2});
endif
## An absolute folder: unpacking the data changes the working folder for a while.
mexFolder = make_absolute_filename(mexFolder);
addpath(mexFolder);
if (exist("WeightedTalvexMex") != 3 || exist("WeightedNivoraMex") != 3)
  error("WeightedTalvexMex.mex and WeightedNivoraMex.mex are not in %s; build them first", mexFolder);
endif

[pixels, labels] = readDigits(fullfile(repository, "examples", "data", "digits.csv.gz"));
numImages = rows(pixels);
if (! any(labels == costlyDigit))
  error("no image shows the digit %g", costlyDigit);
endif
k = 10;
uniformWeights = ones(numImages, 1);
costlyWeights = uniformWeights;
costlyWeights(labels == costlyDigit) = 10;
weightedTitle = sprintf("digit %d weighs 10", costlyDigit);

printf("Weighted feature selection on handwritten digits\n");
printf("%d images of 8 by 8 pixels (counts 0 to 16), digits 0 to 9; %d pixels selected per criterion.\n",
       numImages, k);
printf("Cost-sensitive run: the %d images of digit %d weigh 10, every other image 1.\n",
       sum(labels == costlyDigit), costlyDigit);
printf("Pixels are numbered 1 to 64 row by row, shown with (row,column).\n");

## ---------------------------------------------------------------- selections

## DISR scores its first pick by its mutual information with the digit, in bits,
## and each later pick by a sum of mutual informations each divided by a joint
## entropy: ratios of bits to bits, with no unit.
criteria = {"CMIM", 3, "in bits"; "JMI", 4, "in bits"; "DISR", 5, "the first in bits, then sums of ratios I/H, no unit";
            "CondMI", 10, "in bits"};
bestPixel = zeros(1, 2);
for c = 1:rows(criteria)
  [name, flag, scoreUnit] = criteria{c, :};
  uniform = selectPixels(flag, k, uniformWeights, pixels, labels);
  weighted = selectPixels(flag, k, costlyWeights, pixels, labels);
  showSelection(name, flag, scoreUnit, k, uniform, weighted, weightedTitle);
  if (flag == 3)
    ## Every criterion's first pick is the pixel of highest weighted mutual information.
    bestPixel = [uniform.pixels(1), weighted.pixels(1)];
  endif
endfor

## ---------------------------------------------------------------- measures

printf("\nWeighted measures (WeightedNivoraMex)\n");
measureFormat = "%-44s%-20.4f%.4f\n";
printf("%-44s%-20s%s\n", "weighted, in bits", "every weight 1", weightedTitle);
printf(measureFormat, "H(digit) (flag 1)",
       WeightedNivoraMex(1, uniformWeights, labels), WeightedNivoraMex(1, costlyWeights, labels));
for pixel = unique(bestPixel)
  printf(measureFormat, sprintf("I(pixel %s; digit) (flag 4)", strtrim(pixelName(pixel))),
         WeightedNivoraMex(4, uniformWeights, pixels(:, pixel), labels),
         WeightedNivoraMex(4, costlyWeights, pixels(:, pixel), labels));
endfor
printf(measureFormat, sprintf("H(digit | pixel %s) (flag 3)", strtrim(pixelName(bestPixel(2)))),
       WeightedNivoraMex(3, uniformWeights, labels, pixels(:, bestPixel(2))),
       WeightedNivoraMex(3, costlyWeights, labels, pixels(:, bestPixel(2))));

[probabilities, uniformMeans] = WeightedNivoraMex(6, uniformWeights, labels);
[~, costlyMeans, numStates] = WeightedNivoraMex(6, costlyWeights, labels);
printf("\nWeighted distribution of the digit (flag 6): %d states\n", numStates);
printf("%-8s%-16s%-20s%s\n", "digit", "probability", "mean weight: all 1", weightedTitle);
for state = 1:numStates
  printf("%-8d%-16.4f%-20g%g\n", state - 1, probabilities(state), uniformMeans(state), costlyMeans(state));
endfor
