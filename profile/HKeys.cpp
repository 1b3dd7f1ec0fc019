#include "HKeys.h"

const char* const DefaultKeyPath = "Software\\Torvane\\FKeep";
