#include "orlune.h"
