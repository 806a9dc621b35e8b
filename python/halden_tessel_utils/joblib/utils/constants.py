"""Constants shared by the service modules."""

# The "sub_type" of an identity that is a service rather than a user.
SERVICE_ID = "ServiceId"
