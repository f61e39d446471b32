// The BIOS keyboard: one key at a time, extended keys as 0 followed by the
// scan code on the next read, and one line of text.
#pragma once

#include <cstddef>
#include <string>

#include "platform/key_decoder.h"

// A key without echo; 0 means an extended key whose scan code the next call
// returns. Everything written so far is shown before it waits.
int readKey();
// The same, writing the key's character at the cursor.
int readKeyEcho();
// A line up to its end (not included). False only at the end of the input
// with nothing read.
bool readLine(std::string& line);

// At the end of the input a read delivers ESC once; the read after that
// calls this handler, which must not return. Without a handler every read at
// the end of the input delivers ESC.
void setEndOfInputHandler(void (*handler)());

// While it lives, the window's close button types `character` at the
// prompts instead of Esc: for a screen where Esc does nothing and another
// key leaves (the main menu's Exit).
class CloseButtonTypes {
public:
    explicit CloseButtonTypes(int character);
    ~CloseButtonTypes();
    CloseButtonTypes(const CloseButtonTypes&) = delete;
    CloseButtonTypes& operator=(const CloseButtonTypes&) = delete;
};

// Puts the terminal into key-at-a-time mode, when standard input is one.
void keyboardInit();
// Restores the terminal settings found by keyboardInit.
void keyboardShutdown();

// Reads keys from another source from now on (tests); nullptr goes back to
// standard input.
void useKeySource(ByteSource* source, InputKind kind);
