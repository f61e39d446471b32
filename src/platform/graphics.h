// The 16-colour VGA graphics layer. The graphics display is not part of
// this build yet: registering the driver fails, so the program uses the text
// display, as on a PC without VGA.
#pragma once

#include <cstdint>

enum GraphicsMode : std::uint8_t {
    GraphicsMode640x350 = 0x10,
    GraphicsMode640x480 = 0x12,
};

// Makes the linked-in driver available; false when no display can be had.
bool graphicsRegisterDriver();
void graphicsEnterMode(GraphicsMode mode);
void graphicsSwitchMode(GraphicsMode mode);
// 0 when the last operation succeeded.
int graphicsLastError();
void graphicsSetBackground(std::uint8_t colour);
void graphicsClear();
std::uint8_t graphicsGetPixel(int x, int y);
void graphicsLeave();
// INT 10h AX=1122h BL=02h: text in graphics modes uses the 8x14 font on 25 rows.
void graphicsSelectRomFont8x14();
