#pragma once

#include <wx/string.h>

#include <memory>

class wxFileConfig;

namespace tovrin::gui {

// What the window remembers between starts, in the user's XDG config folder
// ($XDG_CONFIG_HOME, or ~/.config, then tovrin/tovrin.conf). GUI thread only.
class Preferences {
 public:
  Preferences();
  ~Preferences();
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  // "이미 받은 파일 건너뛰기": off until the user turns it on.
  bool skipExisting() const;
  void setSkipExisting(bool on);
  // "앨범 페이지와 사진 정보도 저장": the album page and the sidecars; off until turned on.
  bool keepAlbum() const;
  void setKeepAlbum(bool on);

 private:
  bool read(const char* key) const;
  void write(const char* key, bool on);

  wxString path_;
  std::unique_ptr<wxFileConfig> config_;
};

}  // namespace tovrin::gui
