// Where the program's text goes: the screen, the log "kestravo.log", or
// both; and the display (text or graphics) the screen is shown in.
#pragma once

#include <cstdint>
#include <cstdio>

enum OutputMode : std::uint8_t {
    ScreenOnly = 0,
    LogOnly = 1,
    ScreenAndLog = 2,
};

extern OutputMode outputMode;
extern std::FILE* logFile;

extern std::uint16_t graphicsActive;
extern std::uint16_t textRowHeight;

void logPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A line for the log alone, whatever outputMode says; nothing when the log
// is not open.
void logLine(const char* text);

// Opens "kestravo.log" in the current directory: appended to, or created
// afresh (the /newlog switch). False when it cannot be opened.
bool openLog(bool startAfresh);
void closeLog();

bool initDisplay(bool textOnly);
std::uint16_t probeTextRowHeight();
void clearScreen();
bool closeGraphics();

// The banner: one line naming the program and its version.
extern const char* const kBanner;
// At the top of a full screen: the banner in high intensity, then back to
// the normal attribute.
void showBanner();
// The banner as the first lines of a run in the log.
void logBanner();

void setHighIntensity();
void setNormalAttribute();

bool isYes(int key);
// A question answered by "y" or "n" alone: other keys are taken without a
// word, and without echo. Returns the answering key.
int waitForYesOrNo();
// A yes/no question's answer: keys with echo until "y", "Y", "n" or "N",
// every other key answered with "\n\nPlease enter 'y' or 'n':".
bool askYesNo();

// Waits for one key without echo; an extended key counts as one key (its
// scan code is not left for the next read). Returns the character, 0 for an
// extended key.
int waitForKey();
// The same with the key's character echoed at the cursor.
int waitForKeyEcho();
