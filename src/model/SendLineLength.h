#pragma once

// The longest line a send line takes, in characters, Send Data's and the traffic window's alike:
// a line edit lays out its whole text on every change, and beyond this the window stops
// answering for longer than a tenth of a second.
inline constexpr int SendLineMaxCharacters = 50000;
