// The main menu and the numbered list from which every operation takes its
// partition.
#pragma once

#include "shell/startup.h"

MenuResult mainMenu();
// operationKey is the menu key that chose the operation, '1' to '3'.
// 0 when the user cancelled, else the operation's result.
int selectPartition(char operationKey);
