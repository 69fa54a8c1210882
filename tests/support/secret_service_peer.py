#!/usr/bin/python3
"""A minimal Secret Service on the session bus, speaking the same D-Bus protocol as a desktop
keyring for what the credential store uses: plain sessions, item search, unlock through a
prompt, and secrets. One collection holding one item, which may start locked; how its
unlock prompt behaves is chosen on the command line, since no person answers here.

    secret_service_peer.py --secret TEXT --attribute NAME=VALUE ... [--locked]
                           [--prompt unlock|dismiss|never] [--log FILE]

--log appends one line per Unlock, Prompt and Dismiss call, so a test sees what was asked.
"""

import argparse
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.secrets"
SERVICE_PATH = "/org/freedesktop/secrets"
COLLECTION_PATH = SERVICE_PATH + "/collection/login"
ITEM_PATH = COLLECTION_PATH + "/1"
PROMPT_PATH = SERVICE_PATH + "/prompt/1"
SESSION_PATH = SERVICE_PATH + "/session/1"
PROPS = "org.freedesktop.DBus.Properties"
SERVICE_IFACE = "org.freedesktop.Secret.Service"
COLLECTION_IFACE = "org.freedesktop.Secret.Collection"
ITEM_IFACE = "org.freedesktop.Secret.Item"
PROMPT_IFACE = "org.freedesktop.Secret.Prompt"
SESSION_IFACE = "org.freedesktop.Secret.Session"


class State:
    def __init__(self, args):
        self.secret = args.secret.encode()
        self.attributes = dict(a.split("=", 1) for a in args.attribute)
        self.locked = args.locked
        self.prompt = args.prompt
        self.log_file = args.log

    def log(self, line):
        if self.log_file:
            with open(self.log_file, "a") as f:
                f.write(line + "\n")


class PropertiesObject(dbus.service.Object):
    def properties(self, interface):
        return {}

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties(interface)[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary(self.properties(interface), signature="sv")

    @dbus.service.method(PROPS, in_signature="ssv")
    def Set(self, interface, name, value):
        pass

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


class Item(PropertiesObject):
    def __init__(self, bus, state):
        super().__init__(bus, ITEM_PATH)
        self.state = state

    def properties(self, interface):
        return {
            "Locked": dbus.Boolean(self.state.locked),
            "Attributes": dbus.Dictionary(self.state.attributes, signature="ss"),
            "Label": dbus.String("key"),
            "Created": dbus.UInt64(0),
            "Modified": dbus.UInt64(0),
        }

    @dbus.service.method(ITEM_IFACE, in_signature="o", out_signature="(oayays)")
    def GetSecret(self, session):
        if self.state.locked:
            raise dbus.exceptions.DBusException("locked", name="org.freedesktop.Secret.Error.IsLocked")
        return (session, dbus.ByteArray(b""), dbus.ByteArray(self.state.secret), "text/plain")


class Collection(PropertiesObject):
    def __init__(self, bus, state):
        super().__init__(bus, COLLECTION_PATH)
        self.state = state

    def properties(self, interface):
        return {
            "Items": dbus.Array([ITEM_PATH], signature="o"),
            "Label": dbus.String("Login"),
            "Locked": dbus.Boolean(self.state.locked),
            "Created": dbus.UInt64(0),
            "Modified": dbus.UInt64(0),
        }


class Session(dbus.service.Object):
    @dbus.service.method(SESSION_IFACE)
    def Close(self):
        pass


class Prompt(dbus.service.Object):
    def __init__(self, bus, state, on_unlocked):
        super().__init__(bus, PROMPT_PATH)
        self.state = state
        self.on_unlocked = on_unlocked

    @dbus.service.method(PROMPT_IFACE, in_signature="s")
    def Prompt(self, window_id):
        self.state.log("Prompt")
        if self.state.prompt == "unlock":
            self.state.locked = False
            self.on_unlocked()
            GLib.idle_add(self.finish, False, dbus.Array([ITEM_PATH], signature="o", variant_level=1))
        elif self.state.prompt == "dismiss":
            GLib.idle_add(self.finish, True, dbus.Array([], signature="o", variant_level=1))
        # "never": nobody answers.

    @dbus.service.method(PROMPT_IFACE)
    def Dismiss(self):
        self.state.log("Dismiss")
        GLib.idle_add(self.finish, True, dbus.Array([], signature="o", variant_level=1))

    def finish(self, dismissed, result):
        self.Completed(dismissed, result)
        return False

    @dbus.service.signal(PROMPT_IFACE, signature="bv")
    def Completed(self, dismissed, result):
        pass


class Service(PropertiesObject):
    def __init__(self, bus, state):
        super().__init__(bus, SERVICE_PATH)
        self.bus = bus
        self.state = state
        self.item = Item(bus, state)
        self.collection = Collection(bus, state)
        self.session = Session(bus, SESSION_PATH)
        self.prompt = None

    def properties(self, interface):
        return {"Collections": dbus.Array([COLLECTION_PATH], signature="o")}

    @dbus.service.method(SERVICE_IFACE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, value):
        if algorithm != "plain":
            raise dbus.exceptions.DBusException("only plain", name="org.freedesktop.DBus.Error.NotSupported")
        return (dbus.String("", variant_level=1), SESSION_PATH)

    @dbus.service.method(SERVICE_IFACE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        matches = all(self.state.attributes.get(k) == v for k, v in attributes.items())
        found = [ITEM_PATH] if matches else []
        if self.state.locked:
            return (dbus.Array([], signature="o"), dbus.Array(found, signature="o"))
        return (dbus.Array(found, signature="o"), dbus.Array([], signature="o"))

    @dbus.service.method(SERVICE_IFACE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        self.state.log("Unlock")
        if not self.state.locked:
            return (dbus.Array(objects, signature="o"), "/")
        if self.prompt is None:
            self.prompt = Prompt(self.bus, self.state, self.unlocked)
        return (dbus.Array([], signature="o"), PROMPT_PATH)

    def unlocked(self):
        for obj in (self.item, self.collection):
            iface = ITEM_IFACE if obj is self.item else COLLECTION_IFACE
            obj.PropertiesChanged(iface, {"Locked": dbus.Boolean(False)}, dbus.Array([], signature="s"))

    @dbus.service.method(SERVICE_IFACE, in_signature="ao", out_signature="aoo")
    def Lock(self, objects):
        self.state.locked = True
        return (dbus.Array(objects, signature="o"), "/")

    @dbus.service.method(SERVICE_IFACE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, session):
        out = {}
        if not self.state.locked:
            for path in items:
                if path == ITEM_PATH:
                    out[path] = (session, dbus.ByteArray(b""), dbus.ByteArray(self.state.secret), "text/plain")
        return dbus.Dictionary(out, signature="o(oayays)")

    @dbus.service.method(SERVICE_IFACE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        return COLLECTION_PATH


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--secret", required=True)
    parser.add_argument("--attribute", action="append", default=[])
    parser.add_argument("--locked", action="store_true")
    parser.add_argument("--prompt", choices=["unlock", "dismiss", "never"], default="unlock")
    parser.add_argument("--log")
    args = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = Service(bus, State(args))
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    try:
        loop.run()
    finally:
        del name, service
    return 0


if __name__ == "__main__":
    sys.exit(main())
