"""Command line of the test server."""

import argparse
import ipaddress
import json
import os
import signal
import sys
import threading

from . import capabilities
from .app import App
from .config import Features, ServerConfig, default_users, load_users_file, parse_user_spec
from .httpcore import Server, make_ssl_context


def build_parser():
    p = argparse.ArgumentParser(
        prog="run_server.py",
        description="Brightmere-protocol file server for tests and demos (loopback only).")
    p.add_argument("--data", required=True, help="data folder (created when missing)")
    p.add_argument("--address", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    p.add_argument("--port", type=int, default=0, help="port to listen on; 0 picks a free one (default)")
    p.add_argument("--user", action="append", default=[], metavar="NAME:PASSWORD[:APP_PASSWORD[,...]]",
                   help="a user with its password and app passwords; repeatable")
    p.add_argument("--users-file", help="JSON list of users (name, password, app_passwords, display_name, "
                                        "email, quota)")
    p.add_argument("--tls-cert", help="PEM certificate; with --tls-key the server speaks HTTPS")
    p.add_argument("--tls-key", help="PEM private key of --tls-cert")
    p.add_argument("--tls-client-ca", help="PEM CA certificates; with it every client must present a certificate "
                   "they signed")
    p.add_argument("--url-prefix", default="", help="path below which the server lives, e.g. brightmere")
    p.add_argument("--server-version", default="31.0.2.1", help="version reported by status.php")
    p.add_argument("--checksum-types", default="SHA1",
                   help="comma-separated checksum types the server computes and announces; the first is "
                        "the preferred upload type (default SHA1)")
    p.add_argument("--no-chunking-ng", action="store_true", help="do not announce the newer chunked upload")
    p.add_argument("--no-bulk-upload", action="store_true", help="do not offer bulk upload")
    p.add_argument("--no-locking", action="store_true", help="do not offer file locking")
    p.add_argument("--no-checksums", action="store_true", help="do not announce checksum types")
    p.add_argument("--e2ee", action="store_true", help="announce end-to-end encryption")
    p.add_argument("--no-push", action="store_true", help="do not offer push notifications")
    p.add_argument("--no-user-status", action="store_true", help="do not offer the user status")
    p.add_argument("--diagnostics", action="store_true", help="ask clients for client-status reports")
    p.add_argument("--capabilities", help="JSON file deep-merged over the capability document "
                                          "(null removes a key)")
    p.add_argument("--maintenance", action="store_true", help="start in maintenance mode")
    p.add_argument("--ready-file", help="write {url, port, pid, ...} as JSON here once listening")
    p.add_argument("--allow-non-loopback", action="store_true",
                   help="allow listening on an address outside the loopback range")
    p.add_argument("--verbose", action="store_true", help="log every request to stderr")
    return p


def config_from_args(args):
    users = []
    if args.users_file:
        users.extend(load_users_file(args.users_file))
    users.extend(parse_user_spec(spec) for spec in args.user)
    if not users:
        users = default_users()
    names = [u.name for u in users]
    if len(set(names)) != len(names):
        raise ValueError("duplicate user names")
    if bool(args.tls_cert) != bool(args.tls_key):
        raise ValueError("--tls-cert and --tls-key go together")
    overrides = {}
    if args.capabilities:
        with open(args.capabilities, encoding="utf-8") as f:
            overrides = json.load(f)
    version = args.server_version
    parts = capabilities.version_parts(version)
    return ServerConfig(
        data_dir=args.data,
        address=args.address,
        port=args.port,
        users=users,
        tls_cert=args.tls_cert,
        tls_key=args.tls_key,
        tls_client_ca=args.tls_client_ca,
        url_prefix=args.url_prefix.strip("/"),
        version=version,
        version_string="%d.%d.%d" % tuple(parts[:3]),
        checksum_types=[t.strip() for t in args.checksum_types.split(",") if t.strip()],
        features=Features(chunking_ng=not args.no_chunking_ng, bulk_upload=not args.no_bulk_upload,
                          locking=not args.no_locking, checksums=not args.no_checksums, e2ee=args.e2ee,
                          push=not args.no_push, user_status=not args.no_user_status,
                          diagnostics=args.diagnostics),
        capability_overrides=overrides,
        maintenance=args.maintenance,
        ready_file=args.ready_file,
        allow_non_loopback=args.allow_non_loopback,
        verbose=args.verbose,
    )


def is_loopback(address):
    if address == "localhost":
        return True
    try:
        return ipaddress.ip_address(address).is_loopback
    except ValueError:
        return False


def write_ready_file(path, app):
    info = app.info()
    info["pid"] = os.getpid()
    temp = path + ".tmp"
    # The file holds the test users' passwords: readable by the owner only.
    with os.fdopen(os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w", encoding="utf-8") as f:
        json.dump(info, f, indent=2)
    os.replace(temp, path)


def main(argv=None):
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        config = config_from_args(args)
    except (ValueError, OSError) as e:
        parser.error(str(e))
    if not config.allow_non_loopback and not is_loopback(config.address):
        parser.error("refusing to listen on %s: not a loopback address (see --allow-non-loopback)" % config.address)
    app = App(config)
    ssl_context = make_ssl_context(config.tls_cert, config.tls_key, config.tls_client_ca) if config.tls_cert else None
    server = Server((config.address, config.port), app, ssl_context)
    app.port = server.server_address[1]

    def stop(signum, frame):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    if config.ready_file:
        write_ready_file(config.ready_file, app)
    print("listening on %s" % app.base_url(), flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    finally:
        server.server_close()
        app.store.close()
    return 0
