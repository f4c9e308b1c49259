#!/bin/sh
# Stand-in for the device's IPsec apply script (device software outside this
# project): records each start, with the form's query, where a test can read it.
printf '%s ran with %s\n' "$(date +%s)" "$QUERY_STRING" >> /var/log/ipsec-runs.log
