#!/usr/bin/env python3
"""Example template generator for kestrov: prints a limit file that validator.py accepts."""

print("""# Limits for one tenant of the service
max_connections: 100
max_requests_per_minute: 600
max_upload_mb: 25""")
