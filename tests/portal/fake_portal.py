#!/usr/bin/python3
"""A desktop's side of the portal, for tests: org.freedesktop.impl.portal.Screenshot,
Access and GlobalShortcuts behind the real xdg-desktop-portal, behaving as the JSON
configuration given as the only argument says:

  screenshot   "png" (move the file "png" names into "dir" and answer with its uri; once it
               is gone, the uri names no file),
               "cancel" (response 1), "refuse" (response 2), "silent" (never answer),
               "missing" (answer with a file that does not exist), "notimage" (answer with a
               file of text)
  access       "grant" or "deny": the answer to the permission dialog the portal asks for
  refuse       triggers of shortcuts never bound ("CTRL+ALT+F3")

It also owns org.framekeep.FakePortal at /, for the test: Activate(session, id) sends the
shortcut's Activated; CloseSession(session, "") ends a session as a desktop may; Bound() returns the last BindShortcuts' list as JSON; Shots() the
number of screenshots asked for.
"""
import json
import os
import shutil
import sys
import urllib.parse

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PATH = "/org/freedesktop/portal/desktop"
IMPL = "org.freedesktop.impl.portal."
config = json.loads(sys.argv[1])


class Session(dbus.service.Object):
    @dbus.service.method(IMPL + "Session")
    def Close(self):
        self.remove_from_connection()

    @dbus.service.signal(IMPL + "Session")
    def Closed(self):
        pass


class Desktop(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.bound = []
        self.shots = 0
        self.sessions = {}

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"version": dbus.UInt32(2)} if interface == IMPL + "Screenshot" else {}

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(IMPL + "Access", in_signature="osssssa{sv}", out_signature="ua{sv}")
    def AccessDialog(self, handle, app_id, parent, title, subtitle, body, options):
        return dbus.UInt32(0 if config.get("access", "grant") == "grant" else 2), {}

    @dbus.service.method(IMPL + "Screenshot", in_signature="ossa{sv}", out_signature="ua{sv}",
                         async_callbacks=("reply", "error"))
    def Screenshot(self, handle, app_id, parent, options, reply, error):
        self.shots += 1
        mode = config["screenshot"]
        if mode == "silent":
            return
        if mode in ("cancel", "refuse"):
            reply(dbus.UInt32(1 if mode == "cancel" else 2), {})
            return
        # A name that needs percent-encoding in the uri, as desktops' localised names do.
        path = os.path.join(config["dir"], "Screenshot 100% #1.png")
        if mode == "png" and os.path.exists(config["png"]):
            shutil.move(config["png"], path)
        elif mode == "notimage":
            with open(path, "w") as f:
                f.write("not an image\n")
        uri = "file://" + urllib.parse.quote(path)
        reply(dbus.UInt32(0), {"uri": dbus.String(uri, variant_level=1)})

    @dbus.service.method(IMPL + "GlobalShortcuts", in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session, app_id, options):
        self.sessions[str(session)] = Session(self.bus, session)
        return dbus.UInt32(0), {"shortcuts": dbus.Array([], signature="(sa{sv})", variant_level=1)}

    @dbus.service.method(IMPL + "GlobalShortcuts", in_signature="ooa(sa{sv})sa{sv}",
                         out_signature="ua{sv}")
    def BindShortcuts(self, handle, session, shortcuts, parent, options):
        self.bound = [{"id": str(i), "description": str(o.get("description", "")),
                       "trigger": str(o.get("preferred_trigger", ""))} for i, o in shortcuts]
        refused = config.get("refuse", [])
        bound = [(i, {"description": o.get("description", ""),
                      "trigger_description": o.get("preferred_trigger", "")})
                 for i, o in shortcuts if o.get("preferred_trigger") not in refused]
        return dbus.UInt32(0), {"shortcuts": dbus.Array(bound, signature="(sa{sv})", variant_level=1)}

    @dbus.service.signal(IMPL + "GlobalShortcuts", signature="osta{sv}")
    def Activated(self, session, shortcut, timestamp, options):
        pass


class Control(dbus.service.Object):
    def __init__(self, bus, desktop):
        super().__init__(bus, "/")
        self.desktop = desktop

    @dbus.service.method("org.framekeep.FakePortal", in_signature="os")
    def Activate(self, session, shortcut):
        self.desktop.Activated(session, shortcut, dbus.UInt64(0), {})

    @dbus.service.method("org.framekeep.FakePortal", in_signature="os")
    def CloseSession(self, session, unused):
        self.desktop.sessions.pop(str(session)).Closed()

    @dbus.service.method("org.framekeep.FakePortal", out_signature="u")
    def Shots(self):
        return self.desktop.shots

    @dbus.service.method("org.framekeep.FakePortal", out_signature="s")
    def Bound(self):
        return json.dumps(self.desktop.bound)


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
desktop = Desktop(bus)
Control(bus, desktop)
# The names last: the portal and the test start once they see them.
names = [dbus.service.BusName("org.freedesktop.impl.portal.desktop.fktest", bus),
         dbus.service.BusName("org.framekeep.FakePortal", bus)]
GLib.MainLoop().run()
