#pragma once

#include <wx/string.h>

#include <memory>
#include <string>

class wxFileConfig;

namespace tovrin::gui {

// What the window remembers between starts, in the user's XDG config folder
// ($XDG_CONFIG_HOME, or ~/.config, then tovrin/tovrin.conf). GUI thread only; before the
// toolkit has started too, once the program's wxApp is there (start-up reads whether to report).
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
  // The section "옵션": closed until the user opens it.
  bool optionsOpen() const;
  void setOptionsOpen(bool open);
  // "사용 통계 보내기": on until the user turns it off.
  bool sendReports() const;
  void setSendReports(bool on);
  // "천천히 받기": a run asks the service at a slow pace; off until the user turns it on.
  bool slowPace() const;
  void setSlowPace(bool on);
  // The folder the homes go under, as the user chose it; empty until one is chosen (the
  // default, job::homesFolder()).
  std::string destination() const;
  void setDestination(const std::string& folder);

 private:
  bool read(const char* key, bool otherwise = false) const;
  void write(const char* key, bool on);
  void write(const char* key, const wxString& value);

  wxString path_;
  std::unique_ptr<wxFileConfig> config_;
};

}  // namespace tovrin::gui
