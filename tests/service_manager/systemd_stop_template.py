'''A system manager whose unit stops are scripted, for the service manager tests.

Units are added with AddScriptedUnit. GetUnit knows only those (NoSuchUnit otherwise). StopUnit
either fails the way `outcome` says, never answers, or queues a job that goes through `phases`
(unit state, job state, milliseconds) and then ends with `outcome` as its result, leaving the
unit in `final_state`. While the job exists the unit's Job property names it. A phase of 0
milliseconds lasts until the unit's properties are next read: the job moves on right after that
answer, before any other call, the worst moment for a client that reads them in pieces.
'''

import dbus
from gi.repository import GLib

from dbusmock import MOCK_IFACE, mockobject

BUS_NAME = 'org.freedesktop.systemd1'
MAIN_OBJ = '/org/freedesktop/systemd1'
MAIN_IFACE = 'org.freedesktop.systemd1.Manager'
SYSTEM_BUS = True

UNIT_IFACE = 'org.freedesktop.systemd1.Unit'
JOB_IFACE = 'org.freedesktop.systemd1.Job'
NO_JOB = dbus.Struct((dbus.UInt32(0), dbus.ObjectPath('/')), signature='uo')
REFUSALS = {
    'AccessDenied': 'org.freedesktop.DBus.Error.AccessDenied',
    'InteractiveAuthorizationRequired':
        'org.freedesktop.DBus.Error.InteractiveAuthorizationRequired',
}


def load(mock, _parameters):
    mock.next_job_id = 1
    mock.units = {}
    mock.AddProperties(MAIN_IFACE, {'Version': 'v252'})


def set_job(unit, job):
    # Stored directly: the mock's UpdateProperties cannot wrap a structure.
    unit.props[UNIT_IFACE]['Job'] = job


def unit_object(mock, name):
    return mockobject.objects[mock.units[name]['path']]


def move_on_after_read(unit, interface_name):
    if interface_name == UNIT_IFACE and unit.after_read is not None:
        after_read, unit.after_read = unit.after_read, None
        after_read()


def reads_that_move_on():
    '''Get and GetAll of a unit that run the step waiting for a read once they have answered.'''

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v')
    def Get(self, interface_name, property_name):
        value = mockobject.DBusMockObject.Get(self, interface_name, property_name)
        move_on_after_read(self, interface_name)
        return value

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface_name):
        values = dict(mockobject.DBusMockObject.GetAll(self, interface_name))
        move_on_after_read(self, interface_name)
        return values

    return {'Get': ('ss', 'v', '', Get), 'GetAll': ('s', 'a{sv}', '', GetAll)}


@dbus.service.method(MOCK_IFACE, in_signature='ssa(ssu)ss')
def AddScriptedUnit(self, name, active_state, phases, outcome, final_state):
    path = '/org/freedesktop/systemd1/unit/' + name.replace('.', '_2e').replace('-', '_2d')
    self.units[str(name)] = {'path': path, 'phases': [tuple(p) for p in phases],
                             'outcome': str(outcome), 'final': str(final_state), 'stops': 0}
    self.AddObject(path, UNIT_IFACE,
                   {'Id': name, 'LoadState': 'loaded', 'ActiveState': active_state,
                    'Job': NO_JOB}, [])
    unit = mockobject.objects[path]
    unit.after_read = None
    unit.methods.setdefault(dbus.PROPERTIES_IFACE, {}).update(reads_that_move_on())


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='u')
def StopRequests(self, name):
    return dbus.UInt32(self.units[str(name)]['stops'])


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='o')
def GetUnit(self, name):
    if str(name) not in self.units:
        raise dbus.exceptions.DBusException(f'Unit {name} not loaded.',
                                            name='org.freedesktop.systemd1.NoSuchUnit')
    return dbus.ObjectPath(self.units[str(name)]['path'])


@dbus.service.method(MAIN_IFACE, in_signature='ss', out_signature='o',
                     async_callbacks=('reply', 'fail'))
def StopUnit(self, name, _mode, reply, fail):
    name = str(name)
    if name not in self.units:
        fail(dbus.exceptions.DBusException(f'Unit {name} not loaded.',
                                           name='org.freedesktop.systemd1.NoSuchUnit'))
        return
    script = self.units[name]
    script['stops'] += 1
    if script['outcome'] in REFUSALS:
        fail(dbus.exceptions.DBusException('Refused.', name=REFUSALS[script['outcome']]))
        return
    if script['outcome'] == 'NoReply':
        return  # the caller's time-out ends the call

    job_id = self.next_job_id
    self.next_job_id += 1
    job_path = f'/org/freedesktop/systemd1/job/{job_id}'
    unit = unit_object(self, name)
    self.AddObject(job_path, JOB_IFACE,
                   {'Id': dbus.UInt32(job_id), 'JobType': 'stop', 'State': 'waiting'}, [])
    set_job(unit, dbus.Struct((dbus.UInt32(job_id), dbus.ObjectPath(job_path)), signature='uo'))
    self.EmitSignal(MAIN_IFACE, 'JobNew', 'uos', [job_id, job_path, name])

    def end():
        unit.UpdateProperties(UNIT_IFACE, {'ActiveState': script['final']})
        set_job(unit, NO_JOB)
        self.RemoveObject(job_path)
        self.EmitSignal(MAIN_IFACE, 'JobRemoved', 'uoss',
                        [job_id, job_path, name, script['outcome']])

    def advance(index):
        if index == len(script['phases']):
            end()
            return False
        active_state, job_state, milliseconds = script['phases'][index]
        unit.UpdateProperties(UNIT_IFACE, {'ActiveState': active_state})
        mockobject.objects[job_path].UpdateProperties(JOB_IFACE, {'State': job_state})
        if milliseconds == 0:
            unit.after_read = lambda: advance(index + 1)
        else:
            GLib.timeout_add(milliseconds, advance, index + 1)
        return False

    if not script['phases']:
        end()  # done before the answer, as with a unit that stops at once
    else:
        advance(0)
    reply(dbus.ObjectPath(job_path))
