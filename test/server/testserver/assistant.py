"""The assistant: task processing below `taskprocessing` and the assistant app's task list.

  GET    taskprocessing/tasktypes               {"types": {id: {name, description, inputShape, outputShape}}}
  POST   taskprocessing/schedule                form fields input[input], input[system_prompt],
                                                input[history][N], type, appId, customId; {"task": task}.
                                                400 for an unknown type or a missing input
  DELETE taskprocessing/task/<id>               200, or 404 for an unknown task or another user's
  GET    apps/assistant/api/v1/tasks?taskType=T {"tasks": [task, ...]}: the caller's tasks of that type

A task is finished ("STATUS_SUCCESSFUL", output {"output": "You said: <input>"}) after it has been listed
`runs_until_done` times (0 by default: at once).

Control (`/__control/assistant`): GET {"tasks": [...], "scheduled": [...], "runs_until_done": N} with every
task's input fields, and the input of every task ever scheduled (deleted ones too), in order;
POST {"runs_until_done": N}.
"""

import copy
import re
import threading
import time

from .ocs import OcsError

TASK_TYPES = {
    "core:text2text:chat": {
        "name": "Chat",
        "description": "Chat with the assistant",
        "inputShape": {"system_prompt": {"type": "Text"}, "input": {"type": "Text"},
                       "history": {"type": "ListOfTexts"}},
        "outputShape": {"output": {"type": "Text"}},
    },
    "core:text2text": {
        "name": "Free text to text prompt",
        "description": "Runs an arbitrary prompt",
        "inputShape": {"input": {"type": "Text"}},
        "outputShape": {"output": {"type": "Text"}},
    },
}

_HISTORY = re.compile(r"input\[history\]\[(\d+)\]\Z")


class AssistantApi:
    def __init__(self, app):
        self.app = app
        self._lock = threading.Lock()
        self.reset()
        app.ocs.register("GET", r"taskprocessing/tasktypes", self.task_types)
        app.ocs.register("POST", r"taskprocessing/schedule", self.schedule)
        app.ocs.register("DELETE", r"taskprocessing/task/(-?\d+)", self.delete)
        app.ocs.register("GET", r"apps/assistant/api/v1/tasks", self.tasks)
        app.control_extensions["assistant"] = self.control

    def reset(self):
        with self._lock:
            self._tasks = {}
            self._scheduled = []
            self._next_id = 1
            self.runs_until_done = 0

    def task_types(self, app, request, match):
        return {"types": copy.deepcopy(TASK_TYPES)}

    def schedule(self, app, request, match):
        fields = {name: values[0] for name, values in request.query.items() if values}
        task_type = fields.get("type", "")
        if task_type not in TASK_TYPES:
            raise OcsError(400, "Unknown task type")
        if "input[input]" not in fields:
            raise OcsError(400, "The input is missing")
        history = sorted(((int(m.group(1)), value) for name, value in fields.items()
                          for m in [_HISTORY.match(name)] if m))
        task_input = {"input": fields["input[input]"],
                      "system_prompt": fields.get("input[system_prompt]", ""),
                      "history": [value for _, value in history]}
        with self._lock:
            task = {"id": self._next_id, "type": task_type, "status": "STATUS_SCHEDULED", "userId": request.user,
                    "appId": fields.get("appId", ""), "customId": fields.get("customId", ""), "input": task_input,
                    "output": None, "scheduledAt": int(time.time()), "listed": 0,
                    "history_indexes": [i for i, _ in history]}
            self._next_id += 1
            self._tasks[task["id"]] = task
            self._scheduled.append(copy.deepcopy(task_input))
            self._advance(task, listing=False)
            return {"task": self._public(task)}

    def _advance(self, task, listing):
        if listing:
            task["listed"] += 1
        if task["status"] != "STATUS_SUCCESSFUL" and task["listed"] >= self.runs_until_done:
            task["status"] = "STATUS_SUCCESSFUL"
            task["output"] = {"output": "You said: " + task["input"]["input"]}
        elif task["status"] == "STATUS_SCHEDULED" and task["listed"] > 0:
            task["status"] = "STATUS_RUNNING"

    @staticmethod
    def _public(task):
        return {k: copy.deepcopy(v) for k, v in task.items() if k not in ("listed", "history_indexes")}

    def tasks(self, app, request, match):
        task_type = request.query_value("taskType", "")
        with self._lock:
            mine = [t for t in self._tasks.values() if t["userId"] == request.user and t["type"] == task_type]
            for task in mine:
                self._advance(task, listing=True)
            return {"tasks": [self._public(t) for t in mine]}

    def delete(self, app, request, match):
        task_id = int(match.group(1))
        with self._lock:
            task = self._tasks.get(task_id)
            if task is None or task["userId"] != request.user:
                raise OcsError(404, "Task not found")
            del self._tasks[task_id]
        return []

    def control(self, method, body):
        with self._lock:
            if method == "POST" and "runs_until_done" in body:
                self.runs_until_done = int(body["runs_until_done"])
            return {"tasks": [copy.deepcopy(t) for t in self._tasks.values()],
                    "scheduled": copy.deepcopy(self._scheduled),
                    "runs_until_done": self.runs_until_done}
