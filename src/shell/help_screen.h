// The switch help that /? shows.
#pragma once

void printHelp();
