#include "gui/preferences.h"

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

namespace tovrin::gui {
namespace {

constexpr const char* kSkipExisting = "/Download/SkipExisting";
constexpr const char* kKeepAlbum = "/Download/KeepAlbum";
constexpr const char* kSlowPace = "/Download/Slow";
constexpr const char* kDestination = "/Download/Destination";
constexpr const char* kOptionsOpen = "/Window/OptionsOpen";
constexpr const char* kSendReports = "/Reports/Send";

}  // namespace

Preferences::Preferences() {
  // The desktop's own place for settings ($XDG_CONFIG_HOME, or ~/.config, on Linux) rather
  // than a dot file in the home folder.
  wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
  const wxFileName file(wxStandardPaths::Get().GetUserConfigDir() + "/tovrin", "tovrin.conf");
  path_ = file.GetFullPath();
  config_ = std::make_unique<wxFileConfig>("tovrin", wxEmptyString, path_, wxEmptyString,
                                           wxCONFIG_USE_LOCAL_FILE);
  // A folder's name is kept as it is, "$HOME" or not.
  config_->SetExpandEnvVars(false);
}

Preferences::~Preferences() = default;

bool Preferences::skipExisting() const {
  return read(kSkipExisting);
}

void Preferences::setSkipExisting(bool on) {
  write(kSkipExisting, on);
}

bool Preferences::slowPace() const {
  return read(kSlowPace);
}

void Preferences::setSlowPace(bool on) {
  write(kSlowPace, on);
}

bool Preferences::keepAlbum() const {
  return read(kKeepAlbum);
}

void Preferences::setKeepAlbum(bool on) {
  write(kKeepAlbum, on);
}

bool Preferences::optionsOpen() const {
  return read(kOptionsOpen);
}

void Preferences::setOptionsOpen(bool open) {
  write(kOptionsOpen, open);
}

bool Preferences::sendReports() const {
  return read(kSendReports, true);
}

void Preferences::setSendReports(bool on) {
  write(kSendReports, on);
}

std::string Preferences::destination() const {
  wxString folder;
  config_->Read(kDestination, &folder, wxString());
  const wxScopedCharBuffer bytes = folder.utf8_str();
  return std::string(bytes.data(), bytes.length());
}

void Preferences::setDestination(const std::string& folder) {
  write(kDestination, wxString::FromUTF8(folder.data(), folder.size()));
}

bool Preferences::read(const char* key, bool otherwise) const {
  bool on = otherwise;
  config_->Read(key, &on, otherwise);
  return on;
}

void Preferences::write(const char* key, bool on) {
  write(key, on ? wxString("1") : wxString("0"));
}

void Preferences::write(const char* key, const wxString& value) {
  // The toolkit writes the file but does not make its folder.
  const wxFileName file(path_);
  if (!file.DirExists()) (void)wxFileName::Mkdir(file.GetPath(), 0700, wxPATH_MKDIR_FULL);
  config_->Write(key, value);
  // Written at once: a program that is killed keeps the choice all the same.
  config_->Flush();
}

}  // namespace tovrin::gui
