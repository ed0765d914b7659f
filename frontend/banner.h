#pragma once
#include <string>

// The one-line version banner, without a newline.
std::string versionBanner();
