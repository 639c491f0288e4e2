#include "album/album_build.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "album/album_pages.h"
#include "album/thumbnail_maker.h"
#include "core/media_file.h"

namespace tovrin::album {
namespace {

bool exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

Status makeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    return systemError("mkdir " + path, errno);
  }
  return {};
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

// Removes from `folder` what `stale` picks of its entries, except the names in `keep`.
template <class Pick>
void removeStale(const std::string& folder, const std::set<std::string>& keep, Pick stale) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> doomed;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (stale(name) && !keep.contains(name)) doomed.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : doomed) ::unlink((folder + "/" + name).c_str());
}

// Makes the thumbnails that the files' present states lack, and records them.
Status makeMissingThumbnails(catalog::Catalog& catalog, std::vector<catalog::AlbumPost>& posts,
                             const AlbumRequest& request, const std::string& thumbs,
                             const StopToken& stop,
                             const std::function<void(const AlbumProgress&)>& progress,
                             AlbumReport& report) {
  const std::string& home = catalog.homeFolder();
  std::vector<ThumbnailTask> tasks;
  std::vector<catalog::AlbumFile*> files;
  std::vector<const catalog::AlbumPost*> owners;
  for (catalog::AlbumPost& post : posts) {
    for (catalog::AlbumFile& file : post.files) {
      if (!isPhoto(file)) continue;
      const std::string target = thumbs + "/" + thumbnailName(post.id, file.name);
      // A thumbnail that could not be made for what the file holds is not tried again until
      // the file changes; one made and since deleted is made again, and so is one that failed
      // for a passing reason (an older backup recorded a decoder's time-out as lasting).
      if (file.thumbnail == "made" && exists(target)) continue;
      if (file.thumbnail != "made" && ThumbnailResult{file.thumbnail}.lasting()) continue;
      file.thumbnail.clear();
      const std::string source = home + "/" + file.name;
      if (!exists(source)) continue;
      tasks.push_back({source, target});
      files.push_back(&file);
      owners.push_back(&post);
    }
  }
  if (tasks.empty()) return {};
  if (progress) progress({0, tasks.size()});
  const std::vector<ThumbnailResult> results =
      makeThumbnails(request.decoderPath, tasks, request.decoders, stop,
                     [&](std::size_t done) {
                       if (progress) progress({done, tasks.size()});
                     });
  // What was made before a stop is kept: the next build goes on from there.
  for (std::size_t i = 0; i < results.size(); ++i) {
    const ThumbnailResult& r = results[i];
    if (r.result.empty()) continue;  // not made: stopped first
    catalog::AlbumFile& file = *files[i];
    if (r.result == "made") {
      ++report.thumbnailsMade;
    } else {
      ++report.thumbnailsFailed;
    }
    if (!r.lasting()) {
      if (report.firstFailure.empty()) report.firstFailure = r.result + ": " + r.detail;
      continue;
    }
    file.thumbnail = r.result;
    file.width = r.width;
    file.height = r.height;
    if (Status s = catalog.setThumbnail(owners[i]->id, file.name, file.hash, r.result, r.width,
                                        r.height);
        !s) {
      return s;
    }
  }
  if (Status s = catalog.commit(); !s) return s;
  if (stop.stop_requested()) return Error{ErrorKind::stopped, "stopped"};
  return {};
}

}  // namespace

Result<AlbumReport> buildAlbum(catalog::Catalog& catalog, const AlbumRequest& request,
                               const StopToken& stop,
                               const std::function<void(const AlbumProgress&)>& progress) {
  auto posts = catalog.albumPosts();
  if (!posts) return posts.error();
  const std::string& home = catalog.homeFolder();
  const std::string album = home + "/album";
  const std::string thumbs = album + "/thumbs";
  for (const std::string& folder : {album, thumbs}) {
    if (Status s = makeFolder(folder); !s) return s.error();
  }
  AlbumReport report;
  report.index = home + "/index.html";
  if (Status s = makeMissingThumbnails(catalog, posts.value(), request, thumbs, stop, progress,
                                       report);
      !s) {
    return s.error();
  }

  for (const auto& [name, text] : {std::pair{"style.css", kStyleSheet},
                                   std::pair{"placeholder.svg", kPlaceholderImage},
                                   std::pair{"video.svg", kVideoPoster}}) {
    if (auto written = writeIfChanged(album, name, text); !written) return written.error();
  }

  // Months newest first; the posts of each in the catalogue's order.
  std::map<YearMonth, std::vector<const catalog::AlbumPost*>, std::greater<>> months;
  IndexPage index{request.homeID, posts->size(), 0, 0, request.nowMillis, {}};
  std::set<std::string> thumbnailsShown;
  for (const catalog::AlbumPost& post : posts.value()) {
    months[monthOf(post.createdAt)].push_back(&post);
    for (const catalog::AlbumFile& file : post.files) {
      ++(isPhoto(file) ? index.photos : index.videos);
      if (file.thumbnail == "made") thumbnailsShown.insert(thumbnailName(post.id, file.name));
    }
  }
  std::set<std::string> pages;
  for (auto it = months.begin(); it != months.end(); ++it) {
    MonthPage page{request.homeID, it->first, it->second, {}, {}};
    if (auto later = it; later != months.begin()) page.later = std::prev(later)->first;
    if (auto earlier = std::next(it); earlier != months.end()) page.earlier = earlier->first;
    const std::string name = monthPageName(it->first);
    auto written = writeIfChanged(album, name, renderMonth(page));
    if (!written) return written.error();
    if (written.value()) ++report.pagesWritten;
    pages.insert(name);

    MonthEntry entry{it->first, it->second.size()};
    for (const catalog::AlbumPost* post : it->second) {
      for (const catalog::AlbumFile& file : post->files) {
        if (entry.cover.empty() && file.thumbnail == "made") {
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
  // What no page shows any more: the months a post moved out of, the thumbnails of files
  // superseded since, and what a decoder left behind when the program was killed.
  removeStale(album, pages, isMonthPageName);
  removeStale(thumbs, thumbnailsShown, [](const std::string& name) {
    return name.ends_with(".jpg") || name.ends_with(".part");
  });
  return report;
}

}  // namespace tovrin::album
