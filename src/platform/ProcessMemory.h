#pragma once

// How the process's memory allocator hands out and takes back large buffers. Set once at
// start-up, before anything large is allocated. One implementation per system
// (ProcessMemory_<system>.cpp).
//
// The receive area's document copies its whole text (up to 16 MiB) into a new buffer every few
// thousand lines, and grows that buffer by copying it too. Where the allocator maps every such
// buffer afresh and returns it to the system when it is freed, each copy touches new pages, and
// each new page costs a fault (about 20 us on a virtual machine): tens of milliseconds a copy.
// Keeping them in the heap, and keeping the freed memory for the next copy, makes the copy a
// plain copy.
void TuneProcessMemory();
