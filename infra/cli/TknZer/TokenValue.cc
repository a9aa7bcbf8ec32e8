// Token values: destructors and the decimal form of a number.
#include "TokenValue.h"

#include <cstdio>

TokenValue::~TokenValue() {}

TokenValueInt::~TokenValueInt() {}

std::string TokenValueInt::toString() {
    char text[16];  // "-2147483648" and its end mark fit
    std::snprintf(text, sizeof text, "%d", value_);
    return text;
}

TokenValueStr::~TokenValueStr() {}
