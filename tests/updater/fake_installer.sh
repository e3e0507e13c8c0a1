#!/bin/sh
# Stands in for an update installer: records its arguments beside itself,
# whole or not at all.
printf '%s\n' "$@" > "$0.ran.part" && mv "$0.ran.part" "$0.ran"
