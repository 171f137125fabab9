// The page's "watch" message: the cameras a viewer shows now, each with its largest view's
// size (the page says each camera once), and the one it hears.
#include "tools/serve/camera_list.h"
#include "tools/serve/message_table.h"
#include "tools/serve/query.h"

#include <algorithm>

namespace vlnet::serve {

void AddCameraMessages(MessageTable &table, CameraList &cameras) {
    table.Add("watch",
              [&cameras](const std::shared_ptr<ClosableViewer> &viewer, std::string_view text) {
                  const auto watch = ParseWatchCommand(text);
                  if (!watch) {
                      return;
                  }
                  // A camera still watched keeps its viewer, and with it the stream the viewer
                  // is shown: a switch happens at a key frame, never by watching anew.
                  for (const auto &hub : cameras.Hubs()) {
                      const auto view =
                          std::find_if(watch->begin(), watch->end(),
                                       [&](const Watch &w) { return w.camera == hub->Name(); });
                      if (view == watch->end()) {
                          hub->Leave(viewer.get());
                      } else {
                          hub->Watch(viewer, view->sound, {view->width, view->height});
                      }
                  }
              });
}

} // namespace vlnet::serve
