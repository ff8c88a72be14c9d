/*
 * Walks the given names one image at a time, opening each as a TImageSet and handing out its
 * sources. The set stays open in set_ between calls of Next, so an archive's members come out over
 * several calls, while next_ already points past the name in use.
 */
#include "cli/images.h"

#include "platform/errors.h"
#include "reader/containers/container.h"

TImageWalk::TImageWalk(std::vector<std::string> names, std::string memberGlob, bool rewind)
    : names_(std::move(names)), glob_(std::move(memberGlob)), rewind_(rewind) {}

std::unique_ptr<TImageSource> TImageWalk::Next(std::string& name, std::string& member) {
  for (;;) {
    if (!set_) {
      if (next_ == names_.size()) return nullptr;
      name = names_[next_++];
      member.clear();
      found_ = false;
      set_ = std::make_unique<TImageSet>(name, rewind_);
    }
    name = names_[next_ - 1];
    std::unique_ptr<TImageSource> source = set_->Next(member);
    if (!source) {
      // Asked before the reset destroys the set. With set_ empty, a call after the error below
      // goes on with the next name.
      const bool archive = set_->IsArchive();
      set_.reset();
      if (archive && !found_)
        throw TIOError(0, glob_.empty() ? "No save set or tape image among the archive's members"
                                        : "No member of the archive that matches '" + glob_ + "' holds a save set or tape image");
      continue;
    }
    if (set_->IsArchive()) {
      if (!glob_.empty() && !GlobMatch(glob_, member)) continue;
      if (!HoldsImage(*source)) continue;
      found_ = true;
      return source;
    }
    const std::string why = NotAnImageText(*source);
    if (!why.empty()) throw TIOError(0, why);
    return source;
  }
}

std::string ImageLabel(const std::string& name, const std::string& member) {
  return member.empty() ? name : name + "/" + member;
}

bool GlobMatch(const std::string& pattern, const std::string& text) {
  // The usual two-pointer match: the last * met takes one more character on a mismatch.
  size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string::npos) {
      // Retries from just after the star, one character further on: *ab against aab fails at the
      // second a, goes back to p = 1 with t = 1, and then matches ab.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over after the text means no match: a? against a stops at p = 1 of 2.
  return p == pattern.size();
}
