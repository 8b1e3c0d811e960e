"""The capability document, built from the server's features and overrides."""

import copy
import hashlib
import json


def deep_merge(base, overrides):
    """Merges `overrides` into a copy of `base`; a None value removes a key."""
    result = copy.deepcopy(base)
    for key, value in overrides.items():
        if value is None:
            result.pop(key, None)
        elif isinstance(value, dict) and isinstance(result.get(key), dict):
            result[key] = deep_merge(result[key], value)
        else:
            result[key] = copy.deepcopy(value)
    return result


def version_parts(version):
    parts = [int(p) for p in version.split(".") if p.isdigit()]
    return (parts + [0, 0, 0, 0])[:4]


def build(config, runtime, extra=None):
    """The "capabilities" object of ocs/v1.php/cloud/capabilities; `extra`
    (the server services' entries) goes in before the overrides."""
    features = runtime.features
    caps = {
        "core": {
            "pollinterval": 60,
            "webdav-root": "remote.php/webdav",
            "reference-api": True,
            "status": {"version": runtime.version},
        },
        "dav": {
            "chunkingParallelUploadDisabled": False,
            "httpErrorCodesThatResetFailingChunkedUploads": [],
        },
        "files": {
            "bigfilechunking": True,
            "blacklisted_files": [".htaccess"],
            "privateLinks": True,
            "undelete": False,
            "versioning": False,
        },
        "files_sharing": {
            "api_enabled": True,
            "resharing": True,
            "default_permissions": 31,
            "public": {"enabled": True, "password": {"enforced": False, "askForOptionalPassword": False},
                       "expire_date": {"enabled": False}},
        },
        "theming": {
            "name": config.product_name,
            "url": "https://brightmere.invalid",
            "color": "#0082c9",
            "color-text": "#ffffff",
        },
    }
    if features.chunking_ng:
        caps["dav"]["chunking"] = "1.0"
    if features.bulk_upload:
        caps["dav"]["bulkupload"] = "1.0"
    if features.locking:
        caps["files"]["locking"] = "1.0"
        caps["files"]["api-feature-lock-type"] = "1.0"
    if features.checksums:
        caps["checksums"] = {
            "supportedTypes": list(config.checksum_types),
            "preferredUploadType": config.checksum_types[0] if config.checksum_types else "SHA1",
        }
    if features.direct_editing:
        caps["files"]["directEditing"] = {
            "url": "%s/ocs/v2.php/apps/files/api/v1/directEditing" % (
                ("/" + config.url_prefix.strip("/")) if config.url_prefix.strip("/") else ""),
            "etag": hashlib.md5(json.dumps(runtime.direct_editors, sort_keys=True).encode("utf-8")).hexdigest(),
            "supportsFileId": True,
        }
    if features.e2ee:
        caps["end-to-end-encryption"] = {"enabled": True, "api-version": "2.0"}
    caps = deep_merge(caps, extra or {})
    return deep_merge(caps, runtime.capability_overrides)


def version_object(runtime):
    major, minor, micro, _ = version_parts(runtime.version)
    return {"major": major, "minor": minor, "micro": micro, "string": runtime.version_string,
            "edition": "", "extendedSupport": False}
