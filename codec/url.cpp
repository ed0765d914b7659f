#include "codec/url.h"
