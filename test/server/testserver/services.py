"""The server services beside files: push notifications, user status,
client-status diagnostics, the assistant, profile actions, unified search, the
browser login flow, the chat app's call state, team folders, activities and
notifications, file actions of server apps, chat replies, pending federated
shares and sharing (shares, recipients, tags, governance labels). Each lives
in its own module and is registered here."""

from .activity import ActivityApi
from .assistant import AssistantApi
from .calls import CallsApi
from .chat import ChatApi
from .clientintegration import ClientIntegrationApi
from .diagnostics import DiagnosticsApi
from .groupfolders import GroupFoldersApi
from .hovercard import HovercardApi
from .loginflow import LoginFlow
from .notifications import NotificationsApi
from .push import PushHub
from .remoteshares import RemoteSharesApi
from .search import UnifiedSearchApi
from .sharing import SharingApi
from .userstatus import UserStatusApi


def register_services(app):
    app.push = PushHub(app)
    return [app.push, UserStatusApi(app), DiagnosticsApi(app), AssistantApi(app), HovercardApi(app),
            UnifiedSearchApi(app), LoginFlow(app), CallsApi(app), GroupFoldersApi(app), ActivityApi(app),
            NotificationsApi(app), ClientIntegrationApi(app), ChatApi(app), RemoteSharesApi(app), SharingApi(app)]
