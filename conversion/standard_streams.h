#pragma once
// For the first thing a program does.

namespace hamconv {

// Opens /dev/null on whichever of descriptors 0, 1 and 2 a parent left closed,
// so that no file the program opens later takes its place: a message printed
// to standard error would otherwise end up inside that file.
void openClosedStandardStreams();

}  // namespace hamconv
