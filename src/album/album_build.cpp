#include "album/album_build.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "album/album_pages.h"
#include "album/thumbnail_maker.h"
#include "catalog/album_store.h"
#include "core/media_file.h"

namespace tovrin::album {
namespace {

using State = catalog::ThumbnailState;

// In album/: the names of the files the album made and may remove again, one a line: the month
// pages, and the thumbnails as "thumbs/NAME". Nothing else in its folders is ever removed,
// whatever its name: a file of the user's that looks like one of the album's stays.
constexpr const char* kOwnFilesName = ".tovrin-album";
constexpr std::string_view kThumbnailsPrefix = "thumbs/";

// A descriptor, closed when it goes.
class Folder {
 public:
  explicit Folder(int fd) : fd_(fd) {}
  ~Folder() {
    if (fd_ >= 0) ::close(fd_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Makes the folder `name` in the folder of `parentFd` unless it is there, and opens it. A link
// standing there is not followed: the album writes and removes files only in folders of its
// own, never in one elsewhere that a link leads to.
Result<int> openAlbumFolder(int parentFd, const std::string& name, const std::string& path) {
  if (::mkdirat(parentFd, name.c_str(), 0777) != 0 && errno != EEXIST) {
    return systemError("mkdir " + path, errno);
  }
  const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  if (errno == ELOOP || errno == ENOTDIR) {
    return Error{ErrorKind::disk, path + ": not a folder (a link or a file stands there)"};
  }
  return systemError("open " + path, errno);
}

// Whether a thumbnail stands under `name` in the folder: a file, not a link.
bool thumbnailThere(int thumbsFd, const std::string& name) {
  struct stat st {};
  return ::fstatat(thumbsFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Writes `text` as `name` in `folder` unless the file there already holds exactly it: a page
// left alone keeps its time, and a backup tool reading the folder sees nothing new. Whether it
// was written.
Result<bool> writeIfChanged(const std::string& folder, const std::string& name,
                            std::string_view text) {
  const std::string path = folder + "/" + name;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) == text.size()) {
    std::ifstream in(path, std::ios::binary);
    const std::string old{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in && old == text) return false;
  }
  if (Status s = writeWholeFile(folder + "/", name, text); !s) return s.error();
  return true;
}

bool isMonthPageName(const std::string& name) {
  // "YYYY-MM.html"
  if (name.size() != 12 || !name.ends_with(".html") || name[4] != '-') return false;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u}) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

bool isThumbnailName(const std::string& name) {
  return name.size() > 4 && name.ends_with(".jpg") && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

struct OwnFiles {
  std::set<std::string> pages;       // in album/
  std::set<std::string> thumbnails;  // in album/thumbs/
};

// What the last build recorded as the album's own. A line of another form is not taken: the
// list names only files directly in the album's two folders.
OwnFiles readOwnFiles(int albumFd) {
  OwnFiles own;
  const int fd = ::openat(albumFd, kOwnFilesName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return own;
  std::string text;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(kThumbnailsPrefix)) {
      std::string name = line.substr(kThumbnailsPrefix.size());
      if (isThumbnailName(name)) own.thumbnails.insert(std::move(name));
    } else if (isMonthPageName(line)) {
      own.pages.insert(line);
    }
  }
  return own;
}

std::string ownFilesText(const OwnFiles& own) {
  std::string text;
  for (const std::string& page : own.pages) text += page + "\n";
  for (const std::string& name : own.thumbnails) {
    text += std::string(kThumbnailsPrefix) + name + "\n";
  }
  return text;
}

// Removes from the folder of `dirFd` the names of `recorded` that `kept` lacks, without
// following a link (one is removed itself). What could not be removed stays recorded in `kept`,
// to be tried again.
void removeStale(int dirFd, const std::set<std::string>& recorded, std::set<std::string>& kept) {
  for (const std::string& name : recorded) {
    if (kept.contains(name)) continue;
    if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) kept.insert(name);
  }
}

// Makes the thumbnails that the files' present states lack, and records them.
Status makeMissingThumbnails(catalog::Catalog& catalog, catalog::AlbumStore& store,
                             std::vector<catalog::AlbumPost>& posts, const AlbumRequest& request,
                             const std::string& thumbs, int thumbsFd, const StopToken& stop,
                             const std::function<void(const AlbumProgress&)>& progress,
                             AlbumReport& report) {
  const std::string& home = catalog.homeFolder();
  std::vector<ThumbnailTask> tasks;
  std::vector<catalog::AlbumFile*> files;
  std::vector<const catalog::AlbumPost*> owners;
  for (catalog::AlbumPost& post : posts) {
    for (catalog::AlbumFile& file : post.files) {
      if (!isPhoto(file) || !isInertMedium(file.name)) continue;
      const std::string name = thumbnailName(post.id, file.name);
      // A thumbnail that could not be made for what the file holds is not tried again until
      // the file changes; one made and since deleted is made again, and so is one that failed
      // for a passing reason (an older backup recorded a decoder's time-out as lasting).
      if (file.thumbnail == State::made && thumbnailThere(thumbsFd, name)) continue;
      if (file.thumbnail != State::made && ThumbnailResult{file.thumbnail}.lasting()) continue;
      file.thumbnail = State::none;
      const std::string target = thumbs + "/" + name;
      const std::string source = home + "/" + file.name;
      if (::access(source.c_str(), F_OK) != 0) continue;
      tasks.push_back({source, target});
      files.push_back(&file);
      owners.push_back(&post);
    }
  }
  if (tasks.empty()) return {};
  if (progress) progress({0, tasks.size()});
  const std::vector<ThumbnailResult> results =
      makeThumbnails(request.decoderPath, tasks, request.decoders, stop, [&](std::size_t done) {
        if (progress) progress({done, tasks.size()});
      });
  // What was made before a stop is kept: the next build goes on from there.
  for (std::size_t i = 0; i < results.size(); ++i) {
    const ThumbnailResult& r = results[i];
    if (r.result == State::none) continue;  // not made: stopped first
    catalog::AlbumFile& file = *files[i];
    if (r.result == State::made) {
      ++report.thumbnailsMade;
    } else {
      ++report.thumbnailsFailed;
    }
    if (!r.lasting()) {
      if (report.firstFailure.empty()) {
        report.firstFailure = std::string(catalog::wordOf(r.result)) + ": " + r.detail;
      }
      continue;
    }
    file.thumbnail = r.result;
    file.width = r.width;
    file.height = r.height;
    if (Status s =
            store.setThumbnail(owners[i]->id, file.name, file.hash, r.result, r.width, r.height);
        !s) {
      return s;
    }
  }
  if (Status s = catalog.commit(); !s) return s;
  if (stop.stop_requested()) return Error{ErrorKind::stopped, "stopped"};
  return {};
}

// The month pages and the front page, each written only when its text differs; what they show
// of the album's own files goes into `own`.
Status writePages(const std::string& home, const std::string& album, const AlbumRequest& request,
                  const std::vector<catalog::AlbumPost>& posts, AlbumReport& report,
                  OwnFiles& own) {
  // Months newest first; the posts of each in the catalogue's order.
  std::map<YearMonth, std::vector<const catalog::AlbumPost*>, std::greater<>> months;
  IndexPage index{request.homeID, posts.size(), 0, 0, request.nowMillis, {}};
  for (const catalog::AlbumPost& post : posts) {
    months[monthOf(post.createdAt)].push_back(&post);
    for (const catalog::AlbumFile& file : post.files) {
      ++(isPhoto(file) ? index.photos : index.videos);
      if (file.thumbnail == State::made) own.thumbnails.insert(thumbnailName(post.id, file.name));
    }
  }
  for (auto it = months.begin(); it != months.end(); ++it) {
    MonthPage page{request.homeID, it->first, it->second, {}, {}};
    if (auto later = it; later != months.begin()) page.later = std::prev(later)->first;
    if (auto earlier = std::next(it); earlier != months.end()) page.earlier = earlier->first;
    const std::string name = monthPageName(it->first);
    auto written = writeIfChanged(album, name, renderMonth(page));
    if (!written) return written.error();
    if (written.value()) ++report.pagesWritten;
    own.pages.insert(name);

    MonthEntry entry{it->first, it->second.size()};
    for (const catalog::AlbumPost* post : it->second) {
      for (const catalog::AlbumFile& file : post->files) {
        if (entry.cover.empty() && file.thumbnail == State::made) {
          entry.cover = thumbnailName(post->id, file.name);
          entry.coverWidth = file.width;
          entry.coverHeight = file.height;
        }
      }
    }
    index.months.push_back(std::move(entry));
  }
  if (auto written = writeIfChanged(home, "index.html", renderIndex(index)); !written) {
    return written.error();
  }
  return {};
}

// Removes what no page shows any more of what the album made (`recorded` by an earlier build):
// the months a post moved out of, the thumbnails of files superseded since, and what a decoder
// left beside one of them when the program was killed. Then records what it made now, `own`.
Status forgetStale(const Folder& albumFolder, const Folder& thumbsFolder, const std::string& album,
                   const OwnFiles& recorded, OwnFiles& own) {
  removeStale(albumFolder.fd(), recorded.pages, own.pages);
  removeStale(thumbsFolder.fd(), recorded.thumbnails, own.thumbnails);
  auto removeParts = [&](const std::set<std::string>& names) {
    for (const std::string& name : names) {
      ::unlinkat(thumbsFolder.fd(), (name + ".part").c_str(), 0);
    }
  };
  removeParts(recorded.thumbnails);
  removeParts(own.thumbnails);
  if (auto written = writeIfChanged(album, kOwnFilesName, ownFilesText(own)); !written) {
    return written.error();
  }
  return {};
}

}  // namespace

Result<AlbumReport> buildAlbum(catalog::Catalog& catalog, const AlbumRequest& request,
                               const StopToken& stop,
                               const std::function<void(const AlbumProgress&)>& progress) {
  catalog::AlbumStore store(catalog);
  auto posts = store.albumPosts();
  if (!posts) return posts.error();
  const std::string& home = catalog.homeFolder();
  const std::string album = home + "/album";
  const std::string thumbs = album + "/thumbs";
  auto albumFd = openAlbumFolder(AT_FDCWD, album, album);
  if (!albumFd) return albumFd.error();
  const Folder albumFolder(albumFd.value());
  auto thumbsFd = openAlbumFolder(albumFolder.fd(), "thumbs", thumbs);
  if (!thumbsFd) return thumbsFd.error();
  const Folder thumbsFolder(thumbsFd.value());
  const OwnFiles recorded = readOwnFiles(albumFolder.fd());

  // A file that is not of an inert type has no thumbnail shown, whatever an older build made.
  for (catalog::AlbumPost& post : posts.value()) {
    for (catalog::AlbumFile& file : post.files) {
      if (!isInertMedium(file.name)) file.thumbnail = State::none;
    }
  }
  AlbumReport report;
  report.index = home + "/index.html";
  if (Status s = makeMissingThumbnails(catalog, store, posts.value(), request, thumbs,
                                       thumbsFolder.fd(), stop, progress, report);
      !s) {
    return s.error();
  }

  for (const auto& [name, text] :
       {std::pair{"style.css", kStyleSheet}, std::pair{"placeholder.svg", kPlaceholderImage},
        std::pair{"video.svg", kVideoPoster}}) {
    if (auto written = writeIfChanged(album, name, text); !written) return written.error();
  }

  OwnFiles own;
  if (Status s = writePages(home, album, request, posts.value(), report, own); !s) {
    return s.error();
  }
  if (Status s = forgetStale(albumFolder, thumbsFolder, album, recorded, own); !s) {
    return s.error();
  }
  return report;
}

}  // namespace tovrin::album
