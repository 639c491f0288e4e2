#include "gui/app_icon.h"

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/imagpng.h>

#include <cstddef>

namespace tovrin::gui {
namespace {

struct EmbeddedImage {
  const unsigned char* data;
  std::size_t size;
};

#include "app_icon_images.inc"

}  // namespace

wxIconBundle appIcon() {
  wxIconBundle bundle;
  // The toolkit decodes PNG only once its handler is registered, which nothing else here needs.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  for (const EmbeddedImage& image : kImages) {
    const wxBitmap bitmap = wxBitmap::NewFromPNGData(image.data, image.size);
    if (!bitmap.IsOk()) continue;
    wxIcon icon;
    icon.CopyFromBitmap(bitmap);
    bundle.AddIcon(icon);
  }
  return bundle;
}

}  // namespace tovrin::gui
