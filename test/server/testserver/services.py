"""The server services beside files: push notifications, user status,
client-status diagnostics, the assistant, profile actions, the chat app's
call state, team folders, activities and notifications. Each lives in its own
module and is registered here."""

from .activity import ActivityApi
from .assistant import AssistantApi
from .calls import CallsApi
from .diagnostics import DiagnosticsApi
from .groupfolders import GroupFoldersApi
from .hovercard import HovercardApi
from .notifications import NotificationsApi
from .push import PushHub
from .userstatus import UserStatusApi


def register_services(app):
    app.push = PushHub(app)
    return [app.push, UserStatusApi(app), DiagnosticsApi(app), AssistantApi(app), HovercardApi(app),
            CallsApi(app), GroupFoldersApi(app), ActivityApi(app), NotificationsApi(app)]
