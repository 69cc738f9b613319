#include "orv_dome.h"
