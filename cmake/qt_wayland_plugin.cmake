# Sets QT_WAYLAND_PLUGIN to Qt's Wayland platform plugin (the platform
# "wayland"), or to QT_WAYLAND_PLUGIN-NOTFOUND; after find_package(Qt6).
# Where Qt declares it, it is the imported target QWaylandIntegrationPlugin
# of its own CMake package beside Qt's Gui package (Debian's Qt 6.11 ships it
# with qtbase, as platforms/libqwayland.so), and its location is the plugin.
# Gui's package does not always load its plugins' packages itself (there it
# does not), so this one is asked for by name. Debian's Qt 6.4 and 6.8 install
# no CMake package for it: there it is the file their Wayland module installs
# into Qt's plugin directory.
if(NOT TARGET Qt6::QWaylandIntegrationPlugin AND Qt6Gui_DIR)
  find_package(Qt6QWaylandIntegrationPlugin CONFIG QUIET PATHS ${Qt6Gui_DIR} NO_DEFAULT_PATH)
endif()
if(TARGET Qt6::QWaylandIntegrationPlugin)
  get_target_property(_qt_wayland_configurations Qt6::QWaylandIntegrationPlugin
                      IMPORTED_CONFIGURATIONS)
  list(TRANSFORM _qt_wayland_configurations PREPEND IMPORTED_LOCATION_)
  set(QT_WAYLAND_PLUGIN QT_WAYLAND_PLUGIN-NOTFOUND)
  foreach(_qt_wayland_property IMPORTED_LOCATION ${_qt_wayland_configurations})
    get_target_property(_qt_wayland_location Qt6::QWaylandIntegrationPlugin
                        ${_qt_wayland_property})
    if(_qt_wayland_location AND EXISTS "${_qt_wayland_location}")
      set(QT_WAYLAND_PLUGIN "${_qt_wayland_location}")
      break()
    endif()
  endforeach()
else()
  find_file(QT_WAYLAND_PLUGIN libqwayland-generic.so
            PATHS ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}/platforms NO_DEFAULT_PATH NO_CACHE)
endif()
