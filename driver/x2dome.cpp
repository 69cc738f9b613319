#include "x2dome.h"
