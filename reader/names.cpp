#include "reader/names.h"

std::string OutputPath(const std::string&, const std::string&) { return {}; }
