"""Zavora: a typed SSA intermediate representation engine.

The native core lives in :mod:`zvpi._sys`; the request records that it reads live in :mod:`zvpi.api`.
"""
