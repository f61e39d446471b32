#include "platform/graphics.h"

namespace {

constexpr int kNoDriver = -1;

}  // namespace

bool graphicsRegisterDriver() { return false; }
void graphicsEnterMode(GraphicsMode) {}
void graphicsSwitchMode(GraphicsMode) {}
int graphicsLastError() { return kNoDriver; }
void graphicsSetBackground(std::uint8_t) {}
void graphicsClear() {}
std::uint8_t graphicsGetPixel(int, int) { return 0; }
void graphicsLeave() {}
void graphicsSelectRomFont8x14() {}
