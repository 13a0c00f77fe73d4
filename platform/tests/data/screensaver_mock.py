'''Test stand-in for the desktop's org.freedesktop.ScreenSaver service,
loaded by python-dbusmock as a template. It counts live inhibitions and
calls of SimulateUserActivity, which the tests read through the
org.kiso.TestScreenSaver interface.'''

BUS_NAME = 'org.freedesktop.ScreenSaver'
MAIN_OBJ = '/org/freedesktop/ScreenSaver'
MAIN_IFACE = 'org.freedesktop.ScreenSaver'
SYSTEM_BUS = False
TEST_IFACE = 'org.kiso.TestScreenSaver'


def load(mock, _parameters):
    mock.cookies = set()
    mock.next_cookie = 1
    mock.activity = 0
    mock.AddMethods(MAIN_IFACE, [
        ('Inhibit', 'ss', 'u', 'ret = self.next_cookie; self.cookies.add(ret); self.next_cookie += 1'),
        ('UnInhibit', 'u', '', 'self.cookies.discard(args[0])'),
        ('SimulateUserActivity', '', '', 'self.activity += 1'),
    ])
    mock.AddMethods(TEST_IFACE, [
        ('InhibitCount', '', 'u', 'ret = len(self.cookies)'),
        ('ActivityCount', '', 'u', 'ret = self.activity'),
    ])
