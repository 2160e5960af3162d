'''A service manager for tests: units with a Restart= setting, found by GetUnit and LoadUnit, stopped by
StopUnit, which refuses the units named in "refused" the way polkit's refusal comes back.

Parameters: {"units": {"<name>": "<Restart=>", ...}, "refused": ["<name>", ...]}
'''

import dbus

from dbusmock import mockobject

BUS_NAME = 'org.freedesktop.systemd1'
MAIN_OBJ = '/org/freedesktop/systemd1'
MAIN_IFACE = 'org.freedesktop.systemd1.Manager'
SYSTEM_BUS = True


def load(mock, parameters):
    units = parameters.get('units', {})
    refused = parameters.get('refused', [])
    mock.AddProperties(MAIN_IFACE, {'Version': dbus.String('252')})
    paths = {}
    for index, (name, restart) in enumerate(sorted(units.items())):
        path = '/org/freedesktop/systemd1/unit/test_%d' % index
        paths[name] = path
        mock.AddObject(path, 'org.freedesktop.systemd1.Unit', {'Id': dbus.String(name)}, [])
        mockobject.objects[path].AddProperties('org.freedesktop.systemd1.Service',
                                               {'Restart': dbus.String(restart)})
    lookup = ('paths = %r\n'
              'if args[0] not in paths:\n'
              '    raise dbus.exceptions.DBusException("Unit %%s not loaded." %% args[0],\n'
              '                                        name="org.freedesktop.systemd1.NoSuchUnit")\n'
              'ret = dbus.ObjectPath(paths[args[0]])\n') % paths
    mock.AddMethod(MAIN_IFACE, 'GetUnit', 's', 'o', lookup)
    mock.AddMethod(MAIN_IFACE, 'LoadUnit', 's', 'o', lookup)
    stop = ('if args[0] in %r:\n'
            '    raise dbus.exceptions.DBusException("Access denied",\n'
            '                                        name="org.freedesktop.DBus.Error.AccessDenied")\n'
            'ret = dbus.ObjectPath("/org/freedesktop/systemd1/job/1")\n') % (refused,)
    mock.AddMethod(MAIN_IFACE, 'StopUnit', 'ss', 'o', stop)
