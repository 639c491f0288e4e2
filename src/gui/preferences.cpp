#include "gui/preferences.h"

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

namespace tovrin::gui {
namespace {

constexpr const char* kSkipExisting = "/Download/SkipExisting";
constexpr const char* kKeepAlbum = "/Download/KeepAlbum";

}  // namespace

Preferences::Preferences() {
  // The desktop's own place for settings ($XDG_CONFIG_HOME, or ~/.config, on Linux) rather
  // than a dot file in the home folder.
  wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
  const wxFileName file(wxStandardPaths::Get().GetUserConfigDir() + "/tovrin", "tovrin.conf");
  path_ = file.GetFullPath();
  config_ = std::make_unique<wxFileConfig>("tovrin", wxEmptyString, path_, wxEmptyString,
                                           wxCONFIG_USE_LOCAL_FILE);
}

Preferences::~Preferences() = default;

bool Preferences::skipExisting() const {
  return read(kSkipExisting);
}

void Preferences::setSkipExisting(bool on) {
  write(kSkipExisting, on);
}

bool Preferences::keepAlbum() const {
  return read(kKeepAlbum);
}

void Preferences::setKeepAlbum(bool on) {
  write(kKeepAlbum, on);
}

bool Preferences::read(const char* key) const {
  bool on = false;
  config_->Read(key, &on, false);
  return on;
}

void Preferences::write(const char* key, bool on) {
  // The toolkit writes the file but does not make its folder.
  const wxFileName file(path_);
  if (!file.DirExists()) (void)wxFileName::Mkdir(file.GetPath(), 0700, wxPATH_MKDIR_FULL);
  config_->Write(key, on);
  // Written at once: a program that is killed keeps the choice all the same.
  config_->Flush();
}

}  // namespace tovrin::gui
