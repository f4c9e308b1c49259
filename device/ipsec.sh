#!/bin/sh
# Stand-in for the device's IPsec apply script (device software outside this
# project): records each start and the environment it was given (tunnelform
# hands it a fixed PATH and nothing of the request), where a test can read it.
printf '%s ran with %s\n' "$(date +%s)" "$(env | sort | tr '\n' ' ')" >> /var/log/ipsec-runs.log
