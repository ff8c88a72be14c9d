#include "sources/open.h"

#include "sources/file.h"

std::unique_ptr<TImageSource> OpenImageSource(const std::string& name) {
  return std::make_unique<TFileSource>(name);
}
