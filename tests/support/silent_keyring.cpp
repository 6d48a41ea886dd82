// Runs a command on the session bus while the keyring's name is held by a service that never
// answers: every call addressed to it is dropped, as by a keyring stuck on a prompt nobody sees.
// Usage: silent_keyring COMMAND [ARGS...]; exits with the command's status.
#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace {

GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "silent_keyring: %s\n", error->message);
    return 1;
  }
  g_dbus_connection_add_filter(bus, drop_calls, nullptr, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  guint32 reply = 0;
  if (owned) g_variant_get(owned, "(u)", &reply);
  if (reply != 1) {
    std::fprintf(stderr, "silent_keyring: the keyring's name is taken\n");
    return 1;
  }
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
