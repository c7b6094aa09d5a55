"""The fake account service behind tests/fakes/account_service.py (see tests/fakes/README.md)."""
