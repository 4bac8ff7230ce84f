# A shared-variable D-Bus client as integrators write one: registers its client object, subscribes
# to the names given, writes what happens to the output file (one line each) and serves the
# player's Update calls until killed. Arguments: bus address, output file, names...
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
out = open(sys.argv[2], 'a', buffering=1)


class Client(dbus.service.Object):
    @dbus.service.method('com.morvanel.QovPlayer.SharedVar1.Client', in_signature='ssx')
    def Update(self, name, value, ts):
        out.write('update %s=%s@%d\n' % (name, value, ts))


client = Client(bus, '/client')
server = dbus.Interface(bus.get_object('com.morvanel.telvora', '/com/morvanel/QovPlayer/SharedVar', introspect=False),
                        'com.morvanel.QovPlayer.SharedVar1.Server')
cid = server.AddClient(dbus.ObjectPath('/client'))
for name in sys.argv[3:]:
    try:
        server.Subscribe(dbus.UInt64(cid), name)
        out.write('subscribed %s\n' % name)
    except dbus.DBusException as e:
        out.write('refused %s: %s\n' % (name, e.get_dbus_message()))
out.write('ready %d %s\n' % (cid, bus.get_unique_name()))
GLib.MainLoop().run()
