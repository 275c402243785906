#!/usr/bin/env node
// The npm upnp-mediarenderer-client against the running quorbel program:
// an M-SEARCH from 10.77.0.2 finds it; the client subscribes to
// AVTransport, loads the media with autoplay, reads the state back until
// PLAYING, reads the position until it moves, pauses and stops, reading
// each state back. Its event server never answers a NOTIFY, so after the
// initial event each of its deliveries waits out the sender's deadline:
// the 'playing' event is noted when it comes but not waited for.
//
// Run in the peer namespace of the test network by the receiver tests.
// Prints each step; exits 0 when every step was done within the time,
// 1 otherwise.
'use strict';
const MediaRendererClient = require('upnp-mediarenderer-client');

const {start, discover} = require('./client_run');

const {args, steps, step, fail} = start({udn: null, media: null}, {timed: true});

discover(args, (location) => {
  step('found ' + location);
  const client = new MediaRendererClient(location);
  client.on('error', (error) => fail('client error: ' + error.message));
  const checked = (what, next) => (error) => {
    if (error) fail(what + ': ' + error.message);
    step(what);
    next();
  };
  // Reads a value until the test holds, then goes on.
  function until(read, test, what, next) {
    read((error, value) => {
      if (error) fail('reading ' + what + ': ' + error.message);
      if (test(value)) {
        step(what + ' ' + value);
        next();
      } else {
        setTimeout(() => until(read, test, what, next), 50);
      }
    });
  }
  const transportState = (callback) => client.getTransportInfo(
      (error, info) => callback(error, info ? info.CurrentTransportState : null));
  const is = (expected) => (value) => value === expected;
  const position = (callback) => client.getPosition(callback);
  const script = [
    (next) => client.load(args.media, {autoplay: true, contentType: 'video/mp4'},
                          checked('loaded', next)),
    (next) => until(transportState, is('PLAYING'), 'state', next),
    (next) => until(position, (value) => value > 0, 'position', next),
    (next) => client.pause(checked('Pause', next)),
    (next) => until(transportState, is('PAUSED_PLAYBACK'), 'state', next),
    (next) => client.stop(checked('Stop', next)),
    (next) => until(transportState, is('STOPPED'), 'state', next),
  ];
  function next() {
    const entry = script.shift();
    if (entry === undefined) {
      console.log('done: ' + steps.join(', '));
      process.exit(0);
    }
    entry(next);
  }

  client.on('playing', () => step('event playing'));
  let first = true;
  client.on('status', (event) => {
    if (!first) return;
    first = false;
    step('initial event ' + event.TransportState);
    next();
  });
});
