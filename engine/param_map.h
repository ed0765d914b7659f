#pragma once
#include <map>
#include <string>

// The request's parameters: byte-string keys in byte-wise order to byte-string
// values. operator[] on an absent key inserts it with an empty value, which
// every reader treats as "not given".
using ParamMap = std::map<std::string, std::string>;
