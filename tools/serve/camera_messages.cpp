// The page's "watch" message: the cameras a viewer shows now, and the one it hears.
#include "tools/serve/camera_list.h"
#include "tools/serve/message_table.h"
#include "tools/serve/query.h"

namespace vlnet::serve {

void AddCameraMessages(MessageTable &table, CameraList &cameras) {
    table.Add("watch",
              [&cameras](const std::shared_ptr<ClosableViewer> &viewer, std::string_view text) {
                  const auto watch = ParseWatchCommand(text);
                  if (!watch) {
                      return;
                  }
                  for (const auto &hub : cameras.Hubs()) {
                      hub->Leave(viewer.get());
                  }
                  for (const Watch &view : *watch) {
                      if (CameraHub *hub = cameras.Find(view.camera)) {
                          hub->Watch(viewer, view.sound);
                      }
                  }
              });
}

} // namespace vlnet::serve
