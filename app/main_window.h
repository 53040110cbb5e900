// The bridge's window in the terminal: title, centred text, the menu bar with
// File (Start, Follow, STOP, Exit) and Help (About), accelerators, the About
// box and the modal error boxes.
#pragma once

// Runs the window until it is closed; returns the program's exit code.
// REQUIRES: standard input and output are a terminal; called on the first
// thread.
int winMain();
