/*
 * Each accessor returns a reference to one function-local static, built once on first call even
 * when several threads call together.
 */
#include "settings/meeting_switches.hpp"

namespace tolvanmere::settings {

std::atomic<bool>& meeting_detection_switch() {
  static std::atomic<bool> enabled{true};
  return enabled;
}

SnoozedMeetingApps& snoozed_meeting_apps() {
  static SnoozedMeetingApps apps;
  return apps;
}

DismissedMeetingPopups& dismissed_meeting_popups() {
  static DismissedMeetingPopups popups;
  return popups;
}

}  // namespace tolvanmere::settings
