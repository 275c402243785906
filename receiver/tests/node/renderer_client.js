#!/usr/bin/env node
// The npm upnp-mediarenderer-client against the receiver's media renderer,
// as a Node app meets it: an M-SEARCH from 10.77.0.2 finds the renderer,
// then the client reads its sink list, subscribes to AVTransport and
// RenderingControl (and takes their initial events), casts a URI, plays,
// pauses, stops and sets the volume, and after each reads the pushed state
// back. Later events are not waited for here: the whole-program test
// (whole_client.js) waits for them.
//
// Run in the peer namespace of the test network by the receiver tests.
// Prints each step; exits 0 when every step was done within the time,
// 1 otherwise.
'use strict';
const MediaRendererClient = require('upnp-mediarenderer-client');

const {start, discover} = require('./client_run');

const {args, steps, step, fail} = start({udn: null});

discover(args, (location) => {
  step('found ' + location);
  const client = new MediaRendererClient(location);
  client.on('error', (error) => fail('client error: ' + error.message));
  const checked = (what, next) => (error) => {
    if (error) fail(what + ': ' + error.message);
    step(what);
    next();
  };
  // Reads the state until it is the one expected, then goes on.
  function until(read, expected, next) {
    read((error, value) => {
      if (error) fail('reading ' + expected + ': ' + error.message);
      if (value === expected) {
        step('state ' + expected);
        next();
      } else {
        setTimeout(() => until(read, expected, next), 50);
      }
    });
  }
  const transportState = (callback) => client.getTransportInfo(
      (error, info) => callback(error, info ? info.CurrentTransportState : null));
  const volume = (callback) => client.getVolume(callback);
  // Each command goes once the state the one before it pushed is there.
  const script = [
    (next) => client.play(checked('Play', () => until(transportState, 'PLAYING', next))),
    (next) => client.pause(checked('Pause', () => until(transportState, 'PAUSED_PLAYBACK', next))),
    (next) => client.stop(checked('Stop', () => until(transportState, 'STOPPED', next))),
    (next) => client.setVolume(30, checked('SetVolume', () => until(volume, 30, next))),
  ];
  function next() {
    const entry = script.shift();
    if (entry === undefined) {
      console.log('done: ' + steps.join(', '));
      process.exit(0);
    }
    entry(next);
  }

  let initial = 0;
  function initialEvent(service) {
    step('initial event of ' + service);
    if (++initial !== 2) return;
    const metadata = {title: 'Node <cast> & "quotes"', type: 'video'};
    client.load('http://10.77.0.2:8000/clip.mp4', {contentType: 'video/mp4', metadata: metadata},
                checked('loaded', () => until(transportState, 'STOPPED', next)));
  }

  client.getSupportedProtocols((error, protocols) => {
    if (error) fail('GetProtocolInfo: ' + error.message);
    step('sink list of ' + protocols.length + ' entries');
    let avtFirst = true;
    client.on('status', (event) => {
      if (avtFirst && event.TransportState === 'NO_MEDIA_PRESENT') initialEvent('AVTransport');
      avtFirst = false;
    });
    let rcFirst = true;
    client.subscribe('RenderingControl', (event) => {
      if (rcFirst && event.Volume === '100') initialEvent('RenderingControl');
      rcFirst = false;
    });
  });
});
