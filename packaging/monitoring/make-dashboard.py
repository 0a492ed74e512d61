#!/usr/bin/env python3
"""Writes panoryx-dashboard.json, the Grafana dashboard of the site's walls:
one row per wall (a row repeated over the "wall" variable). Run it after a
change here and commit both files."""
import json
import os

DS = {"type": "prometheus", "uid": "${datasource}"}
WALL = 'wall="$wall"'


def target(expr, legend="", instant=False, fmt="time_series"):
    t = {"datasource": DS, "expr": expr, "legendFormat": legend, "refId": "A", "format": fmt}
    if instant:
        t["instant"] = True
        t["range"] = False
    return t


def panel(kind, title, x, y, w, h, targets, **extra):
    p = {"type": kind, "title": title, "datasource": DS,
         "gridPos": {"x": x, "y": y, "w": w, "h": h}, "targets": targets}
    p.update(extra)
    return p


def mapping(*pairs):
    return [{"type": "value",
             "options": {str(v): {"text": text, "color": color, "index": i}
                         for i, (v, text, color) in enumerate(pairs)}}]


def stat(title, x, y, w, h, targets, unit="none", mappings=None, thresholds=None, **extra):
    defaults = {"unit": unit}
    if mappings:
        defaults["mappings"] = mappings
    if thresholds:
        defaults["thresholds"] = {"mode": "absolute", "steps": thresholds}
    return panel("stat", title, x, y, w, h, targets,
                 fieldConfig={"defaults": defaults, "overrides": []},
                 options={"reduceOptions": {"calcs": ["lastNotNull"], "fields": "", "values": False},
                          "colorMode": "background", "graphMode": "none", "textMode": "auto"},
                 **extra)


def series(title, x, y, w, h, targets, unit):
    return panel("timeseries", title, x, y, w, h, targets,
                 fieldConfig={"defaults": {"unit": unit}, "overrides": []},
                 options={"legend": {"displayMode": "list", "placement": "bottom"}})


UPDOWN = mapping((1, "up", "green"), (0, "down", "red"))
panels = [{"type": "row", "title": "Wall $wall", "repeat": "wall", "collapsed": False,
           "gridPos": {"x": 0, "y": 0, "w": 24, "h": 1}, "panels": []}]
y = 1
panels += [
    stat("Console", 0, y, 3, 4, [target(f'up{{job="panoryx",{WALL}}}', instant=True)],
         mappings=mapping((1, "scraped", "green"), (0, "not scraped", "red"))),
    stat("Power", 3, y, 4, 4,
         [target(f'panoryx_wall_power_state{{{WALL}}} == 1', "{{state}}", instant=True)],
         textMode="name",
         thresholds=[{"color": "blue", "value": None}]),
    stat("Devices", 7, y, 9, 4,
         [target(f'panoryx_device_up{{{WALL}}}', "{{device}} {{projector}} {{address}}",
                 instant=True)],
         mappings=UPDOWN),
    stat("Blank / Freeze", 16, y, 4, 4,
         [target(f'panoryx_wall_blanked{{{WALL}}}', "blank", instant=True),
          target(f'panoryx_wall_frozen{{{WALL}}}', "freeze", instant=True) | {"refId": "B"}],
         mappings=mapping((1, "on", "orange"), (0, "off", "green"))),
    stat("Log file", 20, y, 4, 4,
         [target(f'panoryx_log_written{{{WALL}}}', instant=True)],
         mappings=mapping((1, "written", "green"), (0, "NOT written", "red"))),
]
y += 4
panels += [
    series("Exchanges by outcome (per second)", 0, y, 8, 7,
           [target(f'sum by (service, outcome) (rate(panoryx_exchanges_total{{{WALL}}}[5m]))',
                   "{{service}} {{outcome}}")], "reqps"),
    series("Exchange duration, 95th percentile", 8, y, 8, 7,
           [target('histogram_quantile(0.95, sum by (le, service) '
                   f'(rate(panoryx_exchange_duration_seconds_bucket{{{WALL}}}[5m])))',
                   "{{service}}")], "s"),
    series("Ping round-trip", 16, y, 8, 7,
           [target(f'panoryx_device_ping_round_trip_seconds{{{WALL}}}',
                   "{{device}} {{projector}} {{address}}")], "s"),
]
y += 7
panels += [
    panel("table", "Preset and calibration", 0, y, 12, 5,
          [target(f'panoryx_wall_preset_info{{{WALL}}}', instant=True, fmt="table"),
           target(f'panoryx_calibration_info{{{WALL}}}', instant=True, fmt="table")
           | {"refId": "B"}],
          transformations=[{"id": "organize", "options": {"excludeByName": {
              "Time": True, "Value": True, "__name__": True, "job": True, "instance": True,
              "Value #A": True, "Value #B": True}}}]),
    stat("Last calibration", 12, y, 4, 5,
         [target(f'panoryx_calibration_last_success_timestamp_seconds{{{WALL}}} * 1000',
                 instant=True)], unit="dateTimeFromNow"),
    stat("Longest GUI stall", 16, y, 4, 5,
         [target(f'panoryx_gui_longest_stall_seconds{{{WALL}}}', instant=True)], unit="s",
         thresholds=[{"color": "green", "value": None}, {"color": "orange", "value": 0.1},
                     {"color": "red", "value": 1}]),
    stat("Console memory", 20, y, 4, 5,
         [target(f'process_resident_memory_bytes{{job="panoryx",{WALL}}}', instant=True)],
         unit="bytes", thresholds=[{"color": "blue", "value": None}]),
]

for i, p in enumerate(panels, start=1):
    p["id"] = i

dashboard = {
    "title": "SmartPanoryx walls",
    "uid": "panoryx-walls",
    "description": "One row per wall: the console's view of its devices, power, picture, "
                   "exchanges, log and calibration (packaging/monitoring).",
    "tags": ["panoryx"],
    "timezone": "browser",
    "schemaVersion": 38,
    "version": 1,
    "editable": True,
    "refresh": "30s",
    "time": {"from": "now-6h", "to": "now"},
    "templating": {"list": [
        {"name": "datasource", "label": "Prometheus", "type": "datasource",
         "query": "prometheus", "current": {}, "hide": 0},
        {"name": "wall", "label": "Wall", "type": "query", "datasource": DS,
         "query": {"query": "label_values(panoryx_wall_power_state, wall)", "refId": "wall"},
         "definition": "label_values(panoryx_wall_power_state, wall)",
         "refresh": 2, "multi": True, "includeAll": True, "sort": 1,
         "current": {"selected": True, "text": ["All"], "value": ["$__all"]}},
    ]},
    "annotations": {"list": [
        {"name": "Alerts", "datasource": DS, "enable": True, "iconColor": "red",
         "expr": 'ALERTS{alertstate="firing", alertname=~"Panoryx.*", wall=~"$wall"}',
         "titleFormat": "{{alertname}}", "textFormat": "{{wall}}"}]},
    "panels": panels,
}

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "panoryx-dashboard.json"), "w") as out:
    json.dump(dashboard, out, indent=2)
    out.write("\n")
