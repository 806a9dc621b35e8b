"""Service-side helpers shared by the jobs: environment, HTTP and errors."""
