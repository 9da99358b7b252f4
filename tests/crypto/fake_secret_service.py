#!/usr/bin/env python3
"""A small Secret Service (org.freedesktop.secrets) for tests, on the session bus it is given.

Usage: fake_secret_service.py STATE_FILE READY_FILE [--hang]

Items live in STATE_FILE (JSON), so a restarted service still holds what was stored. READY_FILE is
written once the bus name is owned. With --hang the service owns the name but never answers, as a
service stuck on an unlock prompt or a dead keyring daemon would.
Only what libsecret's password calls use is served: sessions with the "plain" algorithm, searching,
reading and creating items in the one collection behind the alias "default".
"""

import json
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SERVICE = "org.freedesktop.Secret.Service"
COLLECTION = "org.freedesktop.Secret.Collection"
ITEM = "org.freedesktop.Secret.Item"
ROOT = "/org/freedesktop/secrets"
LOGIN = ROOT + "/collection/login"


class NotSupported(dbus.exceptions.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.NotSupported"


class NoSession(dbus.exceptions.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.InvalidArgs"


class Store:
    def __init__(self, path):
        self.path = path
        try:
            with open(path) as f:
                self.items = json.load(f)
        except FileNotFoundError:
            self.items = {}

    def save(self):
        with open(self.path, "w") as f:
            json.dump(self.items, f)

    def matching(self, attributes):
        return [LOGIN + "/" + name for name, item in self.items.items()
                if all(item["attributes"].get(k) == v for k, v in attributes.items())]


def hang():
    while True:
        time.sleep(3600)


class Item(dbus.service.Object):
    def __init__(self, bus, store, name):
        super().__init__(bus, LOGIN + "/" + name)
        self.store, self.name = store, name

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        item = self.store.items[self.name]
        return {"Locked": False, "Label": item["label"],
                "Attributes": dbus.Dictionary(item["attributes"], signature="ss"),
                "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]


class Collection(dbus.service.Object):
    def __init__(self, bus, service, path):
        super().__init__(bus, path)
        self.service = service

    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature="oo", byte_arrays=True)
    def CreateItem(self, properties, secret, replace):
        self.service.check_session(secret[0])
        attributes = {str(k): str(v) for k, v in properties.get(ITEM + ".Attributes", {}).items()}
        store = self.service.store
        existing = store.matching(attributes) if replace else []
        name = existing[0].rsplit("/", 1)[1] if existing else "i%d" % (len(store.items) + 1)
        store.items[name] = {"label": str(properties.get(ITEM + ".Label", "")), "attributes": attributes,
                             "secret": bytes(secret[2]).hex(), "content_type": str(secret[3])}
        store.save()
        self.service.export(name)
        return dbus.ObjectPath(LOGIN + "/" + name), dbus.ObjectPath("/")

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        items = [dbus.ObjectPath(LOGIN + "/" + n) for n in self.service.store.items]
        return {"Items": dbus.Array(items, signature="o"), "Label": "Login", "Locked": False,
                "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]


class Service(dbus.service.Object):
    def __init__(self, bus, store, hanging):
        super().__init__(bus, ROOT)
        self.bus, self.store, self.hanging = bus, store, hanging
        self.sessions = set()
        self.exported = {}
        # libsecret writes to the default collection through its alias path.
        self.collections = [Collection(bus, self, path) for path in (LOGIN, ROOT + "/aliases/default")]
        for name in store.items:
            self.export(name)

    def export(self, name):
        if name not in self.exported:
            self.exported[name] = Item(self.bus, self.store, name)

    def check_session(self, path):
        if self.hanging:
            hang()
        if str(path) not in self.sessions:
            raise NoSession("no such session: %s" % path)

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, parameter):
        if self.hanging:
            hang()
        if algorithm != "plain":
            raise NotSupported("only the plain algorithm is served")
        path = ROOT + "/session/s%d" % (len(self.sessions) + 1)
        self.sessions.add(path)
        return dbus.String("", variant_level=1), dbus.ObjectPath(path)

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        if self.hanging:
            hang()
        return dbus.Array(self.store.matching(attributes), signature="o"), dbus.Array([], signature="o")

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        return dbus.Array(objects, signature="o"), dbus.ObjectPath("/")

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, session):
        self.check_session(session)
        answer = dbus.Dictionary(signature="o(oayays)")
        for path in items:
            item = self.store.items.get(str(path).rsplit("/", 1)[1])
            if item:
                answer[path] = dbus.Struct((session, dbus.ByteArray(b""), dbus.ByteArray(bytes.fromhex(item["secret"])),
                                            item["content_type"]), signature="oayays")
        return answer

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        if self.hanging:
            hang()
        return dbus.ObjectPath(LOGIN if name == "default" else "/")

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if self.hanging:
            hang()
        return {"Collections": dbus.Array([dbus.ObjectPath(LOGIN)], signature="o")}

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]


def main():
    state_file, ready_file = sys.argv[1], sys.argv[2]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = Service(bus, Store(state_file), "--hang" in sys.argv[3:])
    name = dbus.service.BusName("org.freedesktop.secrets", bus)
    with open(ready_file, "w") as f:
        f.write(bus.get_unique_name())
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
